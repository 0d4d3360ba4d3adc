#include "vexel_svg/convert/outputs.hpp"
#include "core/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vexel_svg::convert::write_all;
using vexel_svg::convert::FileSet;
using vexel_svg::convert::output_paths;
using vexel_svg::convert::OutputPaths;

TEST(OutputPaths, NamesTheSetInFormatOrder) {
  const OutputPaths svg_only{{"svg", "out/pic.svg"}};
  EXPECT_EQ(output_paths("out/pic.svg"), svg_only);
  EXPECT_EQ(output_paths("out/pic.svg", {}), svg_only);
  EXPECT_EQ(output_paths("out/pic.svg", {"EPS", "png", "Svg"}), svg_only);
  EXPECT_EQ(output_paths("out/pic.svg", {"jpg", "eps"}),
            (OutputPaths{{"svg", "out/pic.svg"}, {"eps", "out/pic.eps"}, {"jpg", "out/pic.jpg"}}));
  EXPECT_EQ(output_paths("out/pic", {"eps"}),
            (OutputPaths{{"svg", "out/pic"}, {"eps", "out/pic.eps"}}));
  EXPECT_EQ(output_paths("pic.final.svg", {"jpg"}),
            (OutputPaths{{"svg", "pic.final.svg"}, {"jpg", "pic.final.jpg"}}));
}

class WriteAll : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("write_all_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every name in the folder, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(WriteAll, ReplacesEveryFileAndLeavesNothingBehind) {
  put(at("pic.svg"), "old svg");
  put(at("pic.svg.old"), "left by an interrupted run");
  write_all({{at("pic.svg"), "new svg"}, {at("pic.eps"), "new eps"}});
  EXPECT_EQ(get(at("pic.svg")), "new svg");
  EXPECT_EQ(get(at("pic.eps")), "new eps");
  EXPECT_EQ(listing(), (std::vector<std::string>{"pic.eps", "pic.svg"}));

  // An ".old" leftover of a target that does not exist is not touched.
  put(at("new.svg.old"), "keep");
  write_all({{at("new.svg"), "x"}});
  EXPECT_EQ(get(at("new.svg.old")), "keep");

  write_all({});
  EXPECT_EQ(listing().size(), 4u);
}

TEST_F(WriteAll, PlacesTheMainFileLast) {
  std::vector<std::string> renamed_to;
  auto ops = vexel_svg::convert::detail::real_file_ops();
  auto real_rename = ops.rename;
  ops.rename = [&](const fs::path& a, const fs::path& b) {
    if (a.extension() == ".part") renamed_to.push_back(b.filename());
    real_rename(a, b);
  };
  vexel_svg::convert::detail::write_all_with(
      {{at("a.svg"), "A"}, {at("b.eps"), "B"}, {at("c.jpg"), "C"}}, ops);
  EXPECT_EQ(renamed_to, (std::vector<std::string>{"b.eps", "c.jpg", "a.svg"}));
}

TEST_F(WriteAll, AFailedPlacementRestoresEveryOldFile) {
  // Placement order is b, c, a: the second placement (c) fails.
  put(at("a.svg"), "old a");
  put(at("b.eps"), "old b");
  auto ops = vexel_svg::convert::detail::real_file_ops();
  auto real_rename = ops.rename;
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    if (to == at("c.jpg")) throw core::OSError("[Errno 28] No space left on device");
    real_rename(from, to);
  };
  FileSet set{{at("a.svg"), "new a"}, {at("b.eps"), "new b"}, {at("c.jpg"), "new c"}};
  try {
    vexel_svg::convert::detail::write_all_with(set, ops);
    FAIL() << "no error";
  } catch (const core::OSError& e) {
    EXPECT_STREQ(e.what(), "[Errno 28] No space left on device");
  }
  EXPECT_EQ(get(at("a.svg")), "old a");
  EXPECT_EQ(get(at("b.eps")), "old b");
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg", "b.eps"}));
}

TEST_F(WriteAll, AFileInTheWayStopsTheWriteBeforeAnyTargetChanges) {
  put(at("a.svg"), "old a");
  fs::create_directory(at("b.eps.part"));  // the ".part" of b cannot be written
  EXPECT_THROW(write_all({{at("a.svg"), "new a"}, {at("b.eps"), "new b"}}), core::OSError);
  EXPECT_EQ(get(at("a.svg")), "old a");
  EXPECT_FALSE(fs::exists(at("b.eps")));
  EXPECT_FALSE(fs::exists(at("a.svg.part")));

  // A target that cannot be moved aside (a folder whose ".old" place is a full folder): every
  // target already moved aside comes back.
  fs::remove(at("b.eps.part"));
  put(at("b.eps"), "old b");
  fs::create_directories(at("c.jpg/inside"));
  fs::create_directories(at("c.jpg.old/inside"));
  EXPECT_THROW(write_all({{at("a.svg"), "new a"}, {at("b.eps"), "new b"}, {at("c.jpg"), "c"}}),
               core::OSError);
  EXPECT_EQ(get(at("a.svg")), "old a");
  EXPECT_EQ(get(at("b.eps")), "old b");
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg", "b.eps", "c.jpg", "c.jpg.old"}));
}

TEST_F(WriteAll, AReadOnlyFolderFailsWithoutChangingAnything) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  put(at("a.svg"), "old a");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(write_all({{at("a.svg"), "new a"}}), core::PermissionError);
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(get(at("a.svg")), "old a");
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg"}));
}

TEST_F(WriteAll, ReadOnlyLeftoversGoWithoutBecomingWorldWritable) {
  put(at("a.svg"), "old");
  put(at("a.svg.old"), "leftover");
  ::chmod(at("a.svg.old").c_str(), 0444);
  write_all({{at("a.svg"), "new"}});
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg"}));
  struct stat st {};
  ASSERT_EQ(::stat(at("a.svg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  // One that resists removal (its folder is read-only) keeps its own mode.
  if (::geteuid() != 0) {
    put(at("b.part"), "x");
    ::chmod(at("b.part").c_str(), 0444);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    core::unlink_quietly(at("b.part"));
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_EQ(::stat(at("b.part").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
  }
}

TEST_F(WriteAll, WritersOfOneSetTakeTurns) {
  // Two writers of the same set at once (two runs into one output folder): none fails, and the
  // set left behind is one writer's whole set, with no temporary file beside it.
  constexpr int kWriters = 4, kRounds = 60;
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string tag = std::to_string(w) + "/" + std::to_string(r);
        try {
          write_all({{at("pic.svg"), "svg " + tag}, {at("pic.eps"), "eps " + tag}});
        } catch (const std::exception& e) {
          errors[size_t(w)] = e.what();
          return;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  const std::string svg = get(at("pic.svg")), eps = get(at("pic.eps"));
  ASSERT_EQ(svg.rfind("svg ", 0), 0u);
  EXPECT_EQ(eps, "eps " + svg.substr(4));
  EXPECT_EQ(listing(), (std::vector<std::string>{"pic.eps", "pic.svg"}));
}

TEST_F(WriteAll, NamesTooLongForTheirTemporarySiblingsStillConvert) {
  using vexel_svg::convert::detail::sibling;
  EXPECT_EQ(sibling(at("pic.svg"), ".part"), at("pic.svg.part"));
  EXPECT_EQ(sibling("pic.svg", ".old"), fs::path("pic.svg.old"));
  // Up to the 255 bytes a name may have: every temporary name fits, stays in the folder, is the
  // same each time for one target and differs between targets and between ".part" and ".old".
  for (std::size_t len : {246u, 250u, 251u, 252u, 255u}) {
    const std::string stem(len - 4, 'a');
    const fs::path a = at(stem + ".svg"), b = at(stem + ".eps");
    std::set<fs::path> names;
    for (const auto& p : {a, b})
      for (const char* suffix : {".part", ".old"}) {
        const fs::path s = sibling(p, suffix);
        EXPECT_LE(s.filename().string().size(), 255u) << len;
        EXPECT_EQ(s.parent_path(), dir_);
        EXPECT_EQ(s, sibling(p, suffix));
        EXPECT_EQ(s.extension(), suffix);
        names.insert(s);
      }
    EXPECT_EQ(names.size(), 4u) << len;
  }
  // A multi-byte character is never cut in half.
  std::string wide;
  while (wide.size() < 250) wide += "\xc3\xa9";  // é
  const std::string cut = sibling(at(wide + ".svg"), ".part").filename().string();
  const std::string start = cut.substr(0, cut.find('~'));
  EXPECT_EQ(start.size() % 2, 0u);
  EXPECT_EQ(wide.compare(0, start.size(), start), 0);

  // A set with 252-byte names is written, replacing the old one, and leaves nothing behind.
  const std::string stem(248, 'n');
  put(at(stem + ".svg"), "old");
  write_all({{at(stem + ".svg"), "new svg"}, {at(stem + ".eps"), "new eps"}});
  EXPECT_EQ(get(at(stem + ".svg")), "new svg");
  EXPECT_EQ(get(at(stem + ".eps")), "new eps");
  EXPECT_EQ(listing(), (std::vector<std::string>{stem + ".eps", stem + ".svg"}));
}

TEST_F(WriteAll, AFaultAtAnyStepLeavesTheOldSetOrItsOldSiblings) {
  // An SVG, EPS and JPEG set over an old SVG and EPS. Every file operation of a good run is a
  // step; the run is repeated with step k failing for every k and each of three errors the file
  // system gives, once with that step alone failing and once with every later step failing as
  // well (so that the moves back fail too). Afterwards each old file has its bytes at its own
  // name or, only when its move back failed, in its ".old" sibling; nothing new stands and no
  // ".part" is left.
  const std::vector<std::pair<std::string, std::string>> old_files{{"pic.svg", "old svg"},
                                                                   {"pic.eps", "old eps"}};
  const FileSet set{{at("pic.svg"), "new svg"}, {at("pic.eps"), "new eps"}, {at("pic.jpg"), "new jpg"}};
  auto reset = [&] {
    for (const auto& name : listing()) fs::remove(at(name));
    for (const auto& [name, bytes] : old_files) put(at(name), bytes);
  };
  // The real operations, failing from step `fail_at` on (to `fail_to`, exclusive) with `err`.
  int step = 0, fail_at = -1, fail_to = -1, err = 0;
  auto real = vexel_svg::convert::detail::real_file_ops();
  auto ops = real;
  auto fault = [&](const fs::path& p) {
    const int k = step++;
    if (k >= fail_at && k < fail_to) core::throw_os_error(err, p.string());
  };
  ops.write = [&](const fs::path& p, const std::string& bytes) { fault(p), real.write(p, bytes); };
  ops.rename = [&](const fs::path& a, const fs::path& b) { fault(a), real.rename(a, b); };

  reset();
  vexel_svg::convert::detail::write_all_with(set, ops);
  const int steps = step;
  ASSERT_EQ(steps, 3 + 2 + 3);  // three ".part" writes, two moves aside, three placements
  EXPECT_EQ(get(at("pic.jpg")), "new jpg");

  const struct {
    int err;
    const char* text;
  } errors[] = {{ENOSPC, "[Errno 28] No space left on device"},
                {EACCES, "[Errno 13] Permission denied"},
                {EIO, "[Errno 5] Input/output error"}};
  for (const auto& e : errors) {
    for (int k = 0; k < steps; ++k) {
      for (bool later_too : {false, true}) {
        SCOPED_TRACE(std::string(e.text) + ", step " + std::to_string(k) +
                     (later_too ? " and every later one" : " alone"));
        reset();
        step = 0, fail_at = k, fail_to = later_too ? 1 << 30 : k + 1, err = e.err;
        try {
          vexel_svg::convert::detail::write_all_with(set, ops);
          ADD_FAILURE() << "no error";
        } catch (const core::OSError& x) {
          EXPECT_EQ(std::string(x.what()).rfind(e.text, 0), 0u) << x.what();
        }
        fail_at = fail_to = -1;
        std::vector<std::string> expected;
        for (const auto& [name, bytes] : old_files) {
          if (fs::exists(at(name))) {
            EXPECT_EQ(get(at(name)), bytes) << name;
            expected.push_back(name);
          } else {
            EXPECT_TRUE(later_too) << name << " is missing though its move back could succeed";
            EXPECT_EQ(get(at(name + ".old")), bytes) << name;
            expected.push_back(name + ".old");
          }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(), expected);  // no new file, no ".part", no needless ".old"
      }
    }
  }
}

TEST(OsError, RendersAsTheFileSystemSaysIt) {
  try {
    core::throw_os_error(EACCES, "a", "b");
  } catch (const core::Error& e) {
    EXPECT_EQ(core::render_error(e), "PermissionError: [Errno 13] Permission denied: 'a' -> 'b'");
  }
  try {
    core::throw_os_error(ENOENT, "x.png");
  } catch (const core::Error& e) {
    EXPECT_EQ(core::render_error(e), "FileNotFoundError: [Errno 2] No such file or directory: 'x.png'");
  }
}

}  // namespace
