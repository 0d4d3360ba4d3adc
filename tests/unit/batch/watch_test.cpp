#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/options/options.hpp"

using namespace vexel_svg::batch;
namespace fs = std::filesystem;

namespace {

// Runs a watch on its own thread until `until` holds (or 20 s pass) and then for about eight
// more scans, so that anything converted twice or picked up again would show; then stops it.
struct Watch {
  std::mutex mu;
  std::vector<std::string> status;
  std::vector<JobResult> results;
  StopEvent stop;

  template <class Pred>
  void run(const fs::path& in, const fs::path& out, WatchArgs args, Pred until) {
    args.stop = &stop;
    args.interval = 0.05;
    args.workers = 1;
    args.on_status = [this](const std::string& s) {
      std::lock_guard<std::mutex> lk(mu);
      status.push_back(s);
    };
    args.on_result = [this](const JobResult& r, int, int) {
      std::lock_guard<std::mutex> lk(mu);
      results.push_back(r);
    };
    std::thread t([&] {
      watch_folder_map(in, out, vexel_svg::tracer::TraceOptions().to_dict(), args);
    });
    for (int i = 0; i < 400 && !until(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop.set();
    t.join();
  }
};

}  // namespace

using WatchFolder = TempDir;

TEST_F(WatchFolder, ConvertsSettledPicturesOnceAndNeverEmptyFiles) {
  touch("in/a.png", "picture");
  touch("in/empty.png", "");
  Watch w;
  w.run("in", "out", {}, [] { return fs::exists("out/a.svg"); });
  ASSERT_TRUE(fs::exists("out/a.svg"));
  EXPECT_FALSE(fs::exists("out/empty.svg"));
  ASSERT_EQ(w.results.size(), 1u);  // converted once, however many scans followed
  EXPECT_EQ(w.status.front(),
            "Memantau folder in (cek tiap 0.05 detik). Tekan Stop / Ctrl+C untuk berhenti.");
  EXPECT_EQ(w.status.back(), "Watch berhenti.");
  EXPECT_NE(read("out/vexel_svg_log.csv").find("\"in/a.png\""), std::string::npos);
  EXPECT_TRUE(fs::exists("in/a.png"));  // no done folder: the picture stays
}

TEST_F(WatchFolder, ADoneFolderWrittenAnotherWayIsNeverWatched) {
  touch("in/sub/logo.png", "new");
  touch("in/done/sub/logo.png", "older, already there");
  Watch w;
  WatchArgs args;
  args.recursive = true;
  args.done_dir = "in/../in/done";  // inside the watched folder, not in the form of the listing
  w.run("in", "out", args, [] { return !fs::exists("in/sub/logo.png"); });
  EXPECT_FALSE(fs::exists("in/sub/logo.png"));
  EXPECT_EQ(read("in/done/sub/logo.png"), "older, already there");  // never replaced
  int moved = 0;
  for (auto& e : fs::directory_iterator("in/done/sub")) {
    std::string name = e.path().filename().string();
    if (name != "logo.png" && name.rfind("logo_", 0) == 0 && e.path().extension() == ".png") {
      ++moved;
      EXPECT_EQ(read(e.path()), "new");
    }
  }
  EXPECT_EQ(moved, 1);
  ASSERT_EQ(w.results.size(), 1u);  // the done folder's pictures are not converted again
  EXPECT_EQ(w.results[0].src, "in/sub/logo.png");
}

TEST_F(WatchFolder, PreviewsIntoTheWatchedFolderAreRefusedBeforeWatching) {
  fs::create_directories("in");
  WatchArgs args;
  args.formats = {"svg", "jpg"};
  bool said = false;
  args.on_status = [&](const std::string&) { said = true; };
  EXPECT_THROW(watch_folder_map("in", "in", core::Json::object(), args), core::ValueError);
  EXPECT_FALSE(said);
}

TEST_F(WatchFolder, MovesNeverReplaceAFile) {
  touch("a.png", "one");
  touch("b.png", "two");
  touch("c.png", "three");
  touch("done/x.png", "kept");
  EXPECT_EQ(move_no_replace("a.png", "done/x.png").parent_path(), fs::path("done"));
  fs::path second = move_no_replace("b.png", "done/x.png");
  fs::path third = move_no_replace("c.png", "done/x.png");
  EXPECT_NE(second, third);
  EXPECT_EQ(read("done/x.png"), "kept");
  std::set<std::string> contents;
  for (auto& e : fs::directory_iterator("done")) contents.insert(read(e.path()));
  EXPECT_EQ(contents, (std::set<std::string>{"kept", "one", "two", "three"}));
  EXPECT_FALSE(fs::exists("a.png") || fs::exists("b.png") || fs::exists("c.png"));
}

TEST_F(WatchFolder, AFailedPictureIsTriedAgainOnceItChangesAndOnlyThen) {
  // "grow" fails while it holds fewer than 10 bytes: a picture whose writer paused past a scan.
  touch("in/grow.png", "abc");
  touch("in/bad.png", "never changes");
  Watch w;
  bool grown = false;
  auto tally = [&](const std::string& src, bool ok) {
    int n = 0;
    for (const auto& r : w.results) n += r.src == src && r.ok == ok ? 1 : 0;
    return n;
  };
  w.run("in", "out", {}, [&] {
    std::lock_guard<std::mutex> lk(w.mu);
    if (!grown && tally("in/grow.png", false) == 1 && tally("in/bad.png", false) == 1) {
      std::ofstream("in/grow.png", std::ios::app) << "defghijkl";  // the writer goes on
      grown = true;
    }
    return tally("in/grow.png", true) == 1;
  });
  EXPECT_EQ(tally("in/grow.png", false), 1);
  EXPECT_EQ(tally("in/grow.png", true), 1);
  EXPECT_TRUE(fs::exists("out/grow.svg"));
  EXPECT_EQ(tally("in/bad.png", false), 1);  // unchanged: not tried again
  EXPECT_EQ(w.results.size(), 3u);
}
