// Job commands, the job list, the idle exit and the shutdown of the application object.
#include "fixture.hpp"

#include "../polish/fixture.hpp"
#include "core/errors.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"

namespace webapp_test {
namespace {

// The helpers here put jobs into a chosen status directly, without running a conversion. Both work
// on the application of the base fixture, so a test calls busy_app before job_in.
class Commands : public WebappTest {
 protected:
  // An App whose workers are all taken, so that queued jobs stay queued.
  App& busy_app() {
    App& app = make_app({.workers = 1});
    take_workers();
    return app;
  }
  // A job in `st`; its picture is an upload (in the inbox) or a picked file.
  std::string job_in(JobStatus st, bool uploaded, const std::string& name = "p.png") {
    // The file name joins the status and the given name, as in "inbox/queued-p.png". Calls with
    // the same status, name and folder therefore share one path, and each call writes the file
    // again.
    const fs::path src = root_ / (uploaded ? "inbox" : "picked") /
                         (std::string(vexel_svg::webapp::status_text(st)) + "-" + name);
    write(src, "picture");
    // The job starts held, because of the last argument, and set_status then overwrites that
    // status without going through any command.
    const std::string jid = app_->add(src, name, "icon", uploaded, std::nullopt, true).id;
    set_status(jid, st);
    return jid;
  }
};

TEST_F(Commands, EachCommandAcceptsOnlyItsStatuses) {
  App& app = busy_app();
  struct Row {
    JobStatus status;
    bool convert, cancel, forget, retry;
  };
  // The flags follow the order convert, cancel, forget, retry. A running job accepts none of them,
  // while a failed one can be forgotten or retried.
  const std::vector<Row> rows = {
      {JobStatus::queued, false, true, false, false},
      {JobStatus::held, true, false, true, false},
      {JobStatus::running, false, false, false, false},
      {JobStatus::done, false, false, true, false},
      {JobStatus::failed, false, false, true, true},
      {JobStatus::cancelled, false, false, true, false},
  };
  for (const Row& r : rows) {
    const std::string was(vexel_svg::webapp::status_text(r.status));
    SCOPED_TRACE(was);
    // An accepted command changes the job or removes it, so each command gets a job of its own.
    // Rewriting the picture also gives retry the source file it needs.
    const auto fresh = [&] { return job_in(r.status, false); };
    std::string jid = fresh();
    EXPECT_EQ(app.convert(jid), r.convert);
    // A refused command must leave the status as it was, not just return false.
    EXPECT_EQ(status(jid), r.convert ? "queued" : was);
    jid = fresh();
    EXPECT_EQ(app.cancel(jid), r.cancel);
    EXPECT_EQ(status(jid), r.cancel ? "cancelled" : was);
    jid = fresh();
    EXPECT_EQ(app.forget(jid), r.forget);
    // An empty status means that the id is no longer in the list.
    EXPECT_EQ(status(jid), r.forget ? "" : was);
    jid = fresh();
    EXPECT_EQ(app.retry(jid).has_value(), r.retry);
    // A successful retry removes the old id, as the new job has another one.
    EXPECT_EQ(status(jid), r.retry ? "" : was);
  }
  EXPECT_FALSE(app.convert("000000000000"));
  EXPECT_FALSE(app.cancel("000000000000"));
  EXPECT_FALSE(app.forget("000000000000"));
  EXPECT_FALSE(app.retry("000000000000"));
}

TEST_F(Commands, ConvertTakesOnlyAShownPreset) {
  App& app = busy_app();
  // Jobs from job_in start with the preset "icon". The first row replaces it and the other two end
  // at "icon". In all three convert still succeeds and queues the job.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"illustration-simple", "illustration-simple"}, {"Icon", "icon"}, {std::nullopt, "icon"}};
  for (const auto& [asked, kept] : cases) {
    const std::string jid = job_in(JobStatus::held, false);
    EXPECT_TRUE(app.convert(jid, asked));
    EXPECT_EQ(job(jid).preset, kept);
    EXPECT_EQ(status(jid), "queued");
  }
}

TEST_F(Commands, UploadedPicturesGoWithTheirJobsPickedOnesStay) {
  App& app = busy_app();
  struct Case {
    JobStatus status;
    bool uploaded;
    std::function<bool(const std::string&)> command;
    bool picture_stays;
  };
  // An upload is deleted by cancel and by a plain forget, but stays when forget gets true as its
  // second argument. Picked files stay in each case.
  const std::vector<Case> cases = {
      {JobStatus::queued, true, [&](auto& j) { return app.cancel(j); }, false},
      {JobStatus::queued, false, [&](auto& j) { return app.cancel(j); }, true},
      {JobStatus::done, true, [&](auto& j) { return app.forget(j); }, false},
      {JobStatus::done, true, [&](auto& j) { return app.forget(j, true); }, true},
      {JobStatus::held, false, [&](auto& j) { return app.forget(j); }, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index keeps the pictures of the cases apart, as in "queued-0.png" and "queued-1.png", so
    // one case can't affect the file another one checks.
    const std::string jid = job_in(c.status, c.uploaded, std::to_string(i) + ".png");
    // The path is read before the command runs, because forget takes the job out of the list.
    const fs::path src = job(jid).src;
    EXPECT_TRUE(c.command(jid)) << i;
    EXPECT_EQ(fs::exists(src), c.picture_stays) << i;
  }
}

TEST_F(Commands, RetryMakesANewJobWithTodaysSettings) {
  App& app = busy_app();
  const fs::path src = root_ / "picked" / "kucing.png";
  write(src, "picture");
  const std::string old =
      app.add(src, "kucing.png", "illustration", false, root_ / "out", true, JobOrigin::watch).id;
  // This second job makes the position check below meaningful: the retried job has to go to the
  // end, not back into its old place.
  app.add(src, "other.png", "icon", false, std::nullopt, true);
  set_status(old, JobStatus::failed);
  // The settings change only after the job was added, so the new formats and split can only have
  // come from the retry. The preset and output folder, in contrast, are carried over from the old
  // job.
  app.change_settings([](Settings& s) {
    s.formats = {"jpg"};
    s.split = true;
  });
  const std::optional<WebJob> fresh = app.retry(old);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, old);
  EXPECT_EQ(status(old), "");
  EXPECT_EQ(app.snapshot().back()["id"], fresh->id);
  EXPECT_EQ(fresh->status, JobStatus::queued);
  EXPECT_EQ(fresh->preset, "illustration");
  EXPECT_EQ(fresh->out, (root_ / "out").string());
  // The settings name only "jpg"; "svg" is put in front of it.
  EXPECT_EQ(fresh->formats, (std::vector<std::string>{"svg", "jpg"}));
  EXPECT_TRUE(fresh->split);
  // The old job came from watch, but its retry counts as a page job.
  EXPECT_EQ(fresh->origin, JobOrigin::page);
  // A failed job whose picture is gone stays as it is.
  const std::string gone = job_in(JobStatus::failed, false, "gone.png");
  fs::remove(job(gone).src);
  EXPECT_FALSE(app.retry(gone));
  EXPECT_EQ(status(gone), "failed");
}

TEST_F(Commands, JobListRows) {
  App& app = busy_app();
  app.change_settings([&](Settings& s) {
    s.output = root_ / "results";
    s.formats = {"eps"};
  });
  const std::string a = job_in(JobStatus::held, false);
  const std::string b = app.add(root_ / "x.png", "x.png", "icon", false, root_ / "beside").id;
  const std::string c = job_in(JobStatus::running, false);
  edit_job(c, [&](WebJob& j) {
    // A start 12.34 seconds before the test clock must show as 12.3, rounded to one decimal.
    j.started = clock_.load() - 12.34;
    j.dst = (root_ / "results" / "p.svg").string();
  });
  edit_job(a, [](WebJob& j) { j.nosrc = true; });
  const Json rows = app.snapshot();
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
  // Comparing the keys as a vector fixes their order as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "preset", "status", "seconds", "paths",
                                             "anchors", "colors", "message", "formats", "icons",
                                             "chosen", "tips", "origin", "nosrc", "elapsed",
                                             "file", "folder"}));
  EXPECT_EQ(rows[0]["nosrc"], true);
  // This job has no output folder of its own, so its row shows the one from the settings.
  EXPECT_EQ(rows[0]["folder"], (root_ / "results").string());
  EXPECT_EQ(rows[0]["file"], "");
  EXPECT_EQ(rows[0]["formats"], Json({"svg", "eps"}));
  EXPECT_EQ(rows[1]["nosrc"], false);
  EXPECT_EQ(rows[1]["folder"], (root_ / "beside").string());
  EXPECT_TRUE(rows[1]["elapsed"].is_null());
  EXPECT_EQ(rows[2]["elapsed"], 12.3);
  EXPECT_EQ(rows[2]["file"], "p.svg");
  EXPECT_EQ(rows[2]["folder"], (root_ / "results").string());
}

TEST_F(Commands, IdleExitCountsStrictlyAndNeverWhileBusy) {
  App& app = make_app({.workers = 1});
  const double t0 = clock_.load();
  struct Case {
    double bye;   // seconds before the check of the goodbye (negative: none)
    double seen;  // seconds before the check of the last request
    bool exits;
  };
  // Without a goodbye the limit is 600 seconds since the last request; after one it is 20 seconds.
  // Reaching the limit exactly is not enough: 20.0 stays and 20.01 exits.
  const std::vector<Case> cases = {
      {-1, 599.99, false}, {-1, 600.0, false}, {-1, 600.01, true},
      {20.0, 20.0, false}, {20.01, 20.01, true}, {19.0, 19.0, false},
  };
  for (const Case& c : cases) {
    clock_ = t0;
    // This restarts the idle count and clears the goodbye of the previous row. It has to come
    // before bye, since a later request would cancel that.
    app.seen();
    if (c.bye >= 0) {
      // For the row 20.01, 20.01 the goodbye falls at t0 and the check at t0 + 20.01.
      clock_ = t0 + c.seen - c.bye;
      app.bye();
    }
    clock_ = t0 + c.seen;
    EXPECT_EQ(app.should_exit(), c.exits) << c.bye << " " << c.seen;
  }
  // A later request cancels the goodbye.
  clock_ = t0;
  app.bye();
  app.seen();
  // Thirty seconds is past the goodbye limit but far below 600, so staying alive shows that the
  // goodbye was cancelled.
  clock_ = t0 + 30.0;
  EXPECT_FALSE(app.should_exit());
  // A queued job keeps the app alive however long ago anything happened; a held one does not.
  const std::string jid = app.add(root_ / "x.png", "x.png", "icon", false, std::nullopt, true).id;
  clock_ = t0 + 10000.0;
  EXPECT_TRUE(app.should_exit());
  set_status(jid, JobStatus::queued);
  EXPECT_FALSE(app.should_exit());
}

TEST_F(Commands, CloseDeletesUploadsOfEveryStatusAndKeepsTheRest) {
  App& app = busy_app();
  std::vector<fs::path> uploads, kept;
  for (JobStatus st : {JobStatus::queued, JobStatus::held, JobStatus::done, JobStatus::failed,
                       JobStatus::cancelled}) {
    // The paths are collected before close, while the jobs can still be looked up.
    uploads.push_back(job(job_in(st, true)).src);
    kept.push_back(job(job_in(st, false)).src);
  }
  const fs::path result = root_ / "out" / "p.svg";
  write(result, "<svg/>");
  app.close();
  for (const auto& p : uploads) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(result));
  // A closed app starts no conversion any more.
  take_workers(false);
  const std::string late = app.add(root_ / "late.png", "late.png", "icon", false).id;
  EXPECT_EQ(status(late), "queued");
}

}  // namespace
}  // namespace webapp_test

namespace webapp_test {
namespace {

TEST_F(WebappTest, TheEditorsOwnCallsServeUnlessATestInstallsItsOwn) {
  using vexel_svg::webapp::editor;
  using vexel_svg::webapp::EditorCalls;
  using vexel_svg::webapp::set_editor;
  App& app = make_app({.workers = 1});
  const fs::path svg = root_ / "a.svg";
  write(svg, polish_test::document(
                 {vexel_svg::SvgShape{"#123456", {polish_test::rect(0, 0, 5, 5)}}}, 20, 20));
  const std::string own = "[{\"fill\": \"#123456\", \"paths\": 1}]";
  EXPECT_EQ(core::dumps(editor().colours(svg)), own);
  // A stand-in replaces only the calls it brings; the app's close reaches the installed pool
  // shutdown.
  int shutdowns = 0;
  EditorCalls calls;
  calls.colours = [](const fs::path& p) { return Json::array({{{"fill", p.filename().string()}}}); };
  calls.shutdown_pool = [&] { ++shutdowns; };
  set_editor(calls);
  EXPECT_EQ(editor().colours(svg), Json::array({{{"fill", "a.svg"}}}));
  EXPECT_EQ(editor().recolor(svg, Json{{"#123456", "#654321"}}), 1);
  app.close();
  EXPECT_EQ(shutdowns, 1);
  // Nothing installed: every call is the editors' own again.
  set_editor({});
  EXPECT_EQ(core::dumps(editor().colours(svg)), "[{\"fill\": \"#654321\", \"paths\": 1}]");
  EXPECT_THROW(editor().colours(root_ / "gone.svg"), core::FileNotFoundError);
}

}  // namespace
}  // namespace webapp_test
