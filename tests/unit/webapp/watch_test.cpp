// The downloads-folder watch, scanning a real folder every WATCH_EVERY seconds.
#include "fixture.hpp"

namespace webapp_test {
namespace {

class Watch : public WebappTest {
 protected:
  App& watching(bool automatic) {
    App& app = make_app({.workers = 1});
    app.change_settings([&](Settings& s) {
      s.watch_dir = folder_;
      s.watch_auto = automatic;
      s.preset = "illustration";
    });
    app.watch(true);
    // The first scan runs as the thread starts; what is there by then counts as old.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return app;
  }
  // The jobs listed for the file name `name`.
  std::vector<WebJob> jobs_named(const std::string& name) {
    std::vector<WebJob> found;
    for (const Json& row : app_->snapshot())
      if (row["name"] == name) found.push_back(job(row["id"]));
    return found;
  }
  // Long enough for two scans.
  static void two_scans() {
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * vexel_svg::webapp::WATCH_EVERY + 0.2));
  }
  void SetUp() override {
    WebappTest::SetUp();
    folder_ = root_ / "Unduhan";
    fs::create_directories(folder_);
  }
  fs::path folder_;
};

TEST_F(Watch, ANewPictureBecomesAHeldJobAndOthersAreLeftAlone) {
  picture(folder_ / "old.png");
  App& app = watching(false);
  EXPECT_EQ(app.watch_state(), Json({{"on", true}, {"folder", folder_.string()}, {"auto", false}, {"note", ""}}));
  picture(folder_ / "baru.PNG");
  write(folder_ / "unduh.png.crdownload", "partial");
  write(folder_ / "kosong.png", "");  // no content yet
  fs::create_directories(folder_ / "map.png");
  write(folder_ / ".png", "x");
  ASSERT_TRUE(wait_until([&] { return !jobs_named("baru.PNG").empty(); }, 30));
  two_scans();
  const std::vector<WebJob> found = jobs_named("baru.PNG");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status, JobStatus::held);
  EXPECT_EQ(found[0].origin, JobOrigin::watch);
  EXPECT_EQ(found[0].preset, "illustration");
  EXPECT_FALSE(found[0].uploaded);
  EXPECT_EQ(found[0].out, (folder_ / "svg_output").string());
  EXPECT_EQ(app.snapshot()[0]["origin"], "watch");
  EXPECT_EQ(app.snapshot().size(), 1u);  // nothing else was taken
}

TEST_F(Watch, AGrowingPictureIsTakenOnceItStopsChanging) {
  App& app = watching(true);
  const fs::path p = folder_ / "besar.png";
  std::string content;
  // Growing for two scan intervals, a little at a time.
  for (int i = 0; i < 10; ++i) {
    content += std::string(1000, 'x');
    write(p, content);
    std::this_thread::sleep_for(std::chrono::duration<double>(vexel_svg::webapp::WATCH_EVERY * 0.2));
    EXPECT_TRUE(jobs_named("besar.png").empty()) << "taken while still growing, step " << i;
  }
  picture(p);  // the finished picture
  ASSERT_TRUE(wait_until([&] { return !jobs_named("besar.png").empty(); }, 30));
  // With automatic conversion on it is queued at once and converted beside the folder.
  const std::string jid = jobs_named("besar.png")[0].id;
  ASSERT_TRUE(wait_until([&] { return status(jid) == "done" || status(jid) == "failed"; }));
  EXPECT_EQ(status(jid), "done") << job(jid).message;
  EXPECT_TRUE(fs::exists(folder_ / "svg_output" / "besar.svg"));
  two_scans();
  EXPECT_EQ(jobs_named("besar.png").size(), 1u);  // pictures inside svg_output are not watched
  EXPECT_EQ(app.snapshot().size(), 1u);
}

TEST_F(Watch, ARemovedFolderStopsTheWatchWithANote) {
  App& app = watching(false);
  fs::remove_all(folder_);
  ASSERT_TRUE(wait_until([&] { return !app.watch_state()["on"].get<bool>(); }, 30));
  EXPECT_EQ(app.watch_state()["note"],
            "Folder " + folder_.string() + " tidak bisa dibuka lagi. Pantau unduhan berhenti.");
  // Switching on again clears the note; a missing folder stops it at the first scan.
  app.watch(true);
  ASSERT_TRUE(wait_until([&] { return !app.watch_state()["on"].get<bool>(); }, 30));
  EXPECT_EQ(app.watch_state()["note"], "Folder " + folder_.string() + " tidak bisa dibuka.");
  app.watch(false);
  EXPECT_EQ(app.watch_state()["note"], "Folder " + folder_.string() + " tidak bisa dibuka.");
}

TEST_F(Watch, SwitchingOffStopsTakingPictures) {
  App& app = watching(false);
  app.watch(false);
  EXPECT_FALSE(app.watch_state()["on"].get<bool>());
  picture(folder_ / "nanti.png");
  two_scans();
  EXPECT_TRUE(jobs_named("nanti.png").empty());
}

}  // namespace
}  // namespace webapp_test
