// The per-result write locks: one lock per resolved path, taken without deadlock.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "vexel_svg/convert/write_lock.hpp"

namespace {

using convert_test::TempFolder;
using vexel_svg::convert::lock_key;
using vexel_svg::convert::WriteGuard;
namespace fs = std::filesystem;

using WriteLocks = TempFolder;

TEST_F(WriteLocks, ShareOneLockPerResolvedPath) {
  fs::create_directories(at("d"));
  fs::create_symlink(at("d"), at("link"));
  EXPECT_EQ(lock_key(at("d/../logo.svg")), lock_key(at("logo.svg")));
  EXPECT_EQ(lock_key(at("link/x.svg")), lock_key(at("d/x.svg")));
  EXPECT_NE(lock_key(at("Logo.svg")), lock_key(at("logo.svg")));
  // Overlapping sets taken in opposite orders by many threads: key order prevents deadlock.
  std::vector<std::thread> threads;
  int counter = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        const std::vector<fs::path> set =
            t % 2 ? std::vector<fs::path>{at("a.svg"), at("link/x.svg")}
                  : std::vector<fs::path>{at("d/x.svg"), at("a.svg")};
        const WriteGuard g(set);
        ++counter;  // both sets hold a.svg's lock: the increments never race
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 1600);
}

}  // namespace
