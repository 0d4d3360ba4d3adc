// The web API's routes over the test's App: uploads, results and sources, colours and editor
// sessions, settings, and the job actions.
#include <sys/stat.h>

#include "api_fixture.hpp"

namespace webapp_test {
namespace {

// A fake file manager on PATH: every start appends its name and arguments to the log.
struct FakeOpener : FakeBin {
  // The base class puts the folder on PATH before the scripts are written into it. Tests make this
  // object before start(), so the environment is changed before the server thread exists.
  explicit FakeOpener(const fs::path& dir) : FakeBin(dir) {
    for (const char* name : {"xdg-open", "gdbus"}) logging(name);
  }
};

TEST_F(ApiTest, UploadNamesSuffixesAndPresets) {
  App& app = start();
  // A preset other than the default makes the fallback visible: an upload with no preset, or with
  // an unknown one such as "poster", gets "illustration".
  app.change_settings([](Settings& s) { s.preset = "illustration"; });
  const std::string long_name(250, 'a');
  struct Case {
    std::string query;  // after "/api/upload?"
    int status;
    std::string name;    // the job's name, or the message for a refusal
    std::string suffix;  // of the inbox file
    std::string preset;
  };
  // The job's name is what follows the last slash, backslash (%5C) or drive colon, with a slash at
  // the end ignored. It keeps its case, while the suffix of the inbox file is lower-cased. ".png"
  // and "pic." count as having no suffix. A refusal names the path as the client gave it, so
  // "a/notes.txt" keeps its folder. Long names end up 200 characters long: 196 letters and a
  // suffix of 4.
  const std::vector<Case> cases = {
      {"", 200, "gambar.png", ".png", "illustration"},
      {"name=", 200, "gambar.png", ".png", "illustration"},
      {"name=Photo.JPG&preset=icon", 200, "Photo.JPG", ".jpg", "icon"},
      {"name=shots/2024/pic.webp&preset=poster", 200, "pic.webp", ".webp", "illustration"},
      {"name=shots%5C2024%5Cpic.webp", 200, "pic.webp", ".webp", "illustration"},
      {"name=C:pic.tif", 200, "pic.tif", ".tif", "illustration"},
      {"name=dir/pic.gif/", 200, "pic.gif", ".gif", "illustration"},
      {"name=notes.txt", 415, "notes.txt: bukan file gambar (PNG, JPG, WEBP).", "", ""},
      {"name=a/notes.txt", 415, "a/notes.txt: bukan file gambar (PNG, JPG, WEBP).", "", ""},
      {"name=.png", 415, ".png: bukan file gambar (PNG, JPG, WEBP).", "", ""},
      {"name=pic.", 415, "pic.: bukan file gambar (PNG, JPG, WEBP).", "", ""},
      // A long name is cut before its suffix, which stays.
      {"name=" + long_name + ".png", 200, std::string(196, 'a') + ".png", ".png", "illustration"},
      {"name=" + long_name + ".txt", 415,
       std::string(196, 'a') + ".txt: bukan file gambar (PNG, JPG, WEBP).", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::set<fs::path> before;
    // The inbox need not exist before the first upload, and iterating a missing folder throws. The
    // loop after the request has no such check: it relies on the first case being an accepted one,
    // which leaves the folder there.
    if (fs::exists(wa::INBOX()))
      for (const auto& e : fs::directory_iterator(wa::INBOX())) before.insert(e.path());
    Reply r = post("/api/upload?" + c.query, "picture bytes");
    ASSERT_EQ(r.status, c.status);
    std::vector<fs::path> added;
    for (const auto& e : fs::directory_iterator(wa::INBOX()))
      if (!before.count(e.path())) added.push_back(e.path());
    if (c.status != 200) {
      EXPECT_EQ(r.json()["message"], c.name);
      EXPECT_TRUE(added.empty());
      continue;
    }
    const WebJob j = job(r.json()["id"]);
    EXPECT_EQ(j.name, c.name);
    EXPECT_EQ(j.preset, c.preset);
    EXPECT_TRUE(j.uploaded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(j.src, added[0].string());
    EXPECT_EQ(added[0].extension(), c.suffix);
    // The stem is 32 characters whatever the upload was called, so the client's name has no part
    // in the path.
    EXPECT_EQ(added[0].stem().string().size(), 32u);
    EXPECT_EQ(read(added[0]), "picture bytes");
    struct stat st {};
    ::stat(added[0].c_str(), &st);
    // The mask drops the file type bits of st_mode; what is left must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The limit is 60 * 1024 * 1024 = 62914560 bytes, so 62914561 is one too many. A missing, zero,
// negative or unreadable length gets the same 413.
TEST_F(ApiTest, UploadBodiesOutsideTheLimitsAreRefusedUnread) {
  start();
  const std::string msg = "a.png: file kosong atau lebih besar dari 60 MB.";
  struct Case {
    std::string length;  // Content-Length sent ("-" none)
    std::string body;
  };
  // The last case announces over 60 MB but sends 3 bytes and keeps the connection open, so a reply
  // can come only if the length is judged before the body is read.
  for (const Case& c : {Case{"-", ""}, Case{"0", ""}, Case{"x", "abc"}, Case{"-1", ""},
                        Case{"62914561", "abc"}}) {
    SCOPED_TRACE(c.length);
    std::vector<std::pair<std::string, std::string>> h;
    if (c.length != "-") h.emplace_back("Content-Length", c.length);
    // The final false keeps call() from adding a correct Content-Length of its own, which would
    // hide the one under test.
    Reply r = call("POST", with_token("/api/upload?name=a.png"), c.body, h, false);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.json()["message"], msg);
  }
  // An inbox that was not made and one that is empty both pass.
  EXPECT_FALSE(fs::exists(wa::INBOX()) && !fs::is_empty(wa::INBOX()));
}

TEST_F(ApiTest, UploadsCutShortByTheClientLeaveNoFileAndNoJob) {
  start();
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  for (const std::string route : {"/api/upload?name=cut.png", "/api/upload-svg?name=cut.svg"}) {
    SCOPED_TRACE(route);
    // The header promises 1000 bytes and the body is far shorter, so once the sending side is shut
    // the server meets the end of the stream while still waiting for the rest. The body is a
    // well-formed SVG, so that the SVG route has no other reason to turn it down.
    const std::string raw = "POST " + with_token(route) + " HTTP/1.1\r\nHost: " + host() +
                            "\r\nContent-Length: 1000\r\n\r\n" + svg;
    // The server closes without a status line, since answered stays false.
    EXPECT_FALSE(send_raw(port_, raw, true).answered);
    EXPECT_FALSE(fs::exists(wa::INBOX()) && !fs::is_empty(wa::INBOX()));
    EXPECT_FALSE(fs::exists(root_ / "out") && !fs::is_empty(root_ / "out"));
    EXPECT_EQ(app_->snapshot(), Json::array());
  }
  // The same bytes sent whole, and closed the same way, are taken: only the cut refused them.
  const std::string raw = "POST " + with_token("/api/upload?name=whole.png") +
                          " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: " +
                          std::to_string(svg.size()) + "\r\n\r\n" + svg;
  EXPECT_EQ(send_raw(port_, raw, true).status, 200);
  EXPECT_FALSE(fs::is_empty(wa::INBOX()));
}

TEST_F(ApiTest, UploadsOfOneNameAtOnceGetFilesOfTheirOwn) {
  start();
  // The vector has its full size before the threads start: each thread writes through a reference
  // to its own slot, and growing the vector would leave those references dangling.
  std::vector<std::string> ids(8);
  std::vector<std::thread> ts;
  for (auto& id : ids)
    ts.emplace_back([&] { id = post("/api/upload?name=same.png", "bytes").json()["id"]; });
  for (auto& t : ts) t.join();
  std::set<std::string> srcs;
  for (const auto& id : ids) srcs.insert(job(id).src);
  // The set drops equal paths, so its size reaches 8 only if no two uploads share a file.
  EXPECT_EQ(srcs.size(), ids.size());
}

// The type follows from the suffix, whatever its case, and falls back to application/octet-stream.
// A source can be fetched while its job is still queued; a result needs a job that is done.
TEST_F(ApiTest, ResultsAndSourcesAreSentAsTheyAreInASandbox) {
  start();
  struct Case {
    std::string src;
    std::string ctype;
  };
  const std::vector<Case> sources = {{"Photo.JPG", "image/jpeg"},
                                     {"logo.SvG", "image/svg+xml"},
                                     {"pic.webp", "image/webp"},
                                     {"raw.xyz", "application/octet-stream"}};
  for (const Case& c : sources) {
    SCOPED_TRACE(c.src);
    write(root_ / c.src, "bytes of " + c.src);
    const std::string jid = put_job(JobStatus::queued, root_ / c.src);
    Reply r = get("/api/source/" + jid);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "bytes of " + c.src);
    EXPECT_EQ(r.header("Content-Type"), c.ctype);
    EXPECT_EQ(r.header("Content-Security-Policy"), wa::FILE_CSP);
    // Without this header a browser may show the file in place instead of being told to save it.
    EXPECT_FALSE(r.has("Content-Disposition"));
    // A job that is not done has no result to send.
    EXPECT_EQ(get("/api/svg/" + jid).body, "{\"ok\": false, \"message\": \"Belum selesai.\"}");
  }
  write(root_ / "r.svg", "<svg>result</svg>");
  // gone.png is not written anywhere, so this one job serves both for a result that exists and for
  // a source that is missing.
  const std::string done = put_job(JobStatus::done, root_ / "gone.png", root_ / "r.svg");
  Reply svg = get("/api/svg/" + done);
  EXPECT_EQ(svg.body, "<svg>result</svg>");
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg.header("Content-Security-Policy"), wa::FILE_CSP);
  Reply head = call("HEAD", with_token("/api/svg/" + done));
  EXPECT_EQ(head.body, "");
  // "<svg>result</svg>" is 5 + 6 + 6 = 17 bytes: HEAD gives the length of the body it leaves out.
  EXPECT_EQ(head.header("Content-Length"), "17");
  // Files that are gone, or that are no files.
  const Reply src_gone = get("/api/source/" + done);
  EXPECT_EQ(src_gone.status, 404);
  EXPECT_EQ(src_gone.json()["message"], "File sudah tidak ada.");
  // A folder with a fitting name must be told apart from a file, as the path existing is not
  // enough.
  fs::create_directories(root_ / "folder.svg");
  const std::string dir_job = put_job(JobStatus::done, root_ / "x.png", root_ / "folder.svg");
  EXPECT_EQ(get("/api/svg/" + dir_job).json()["message"], "File sudah tidak ada.");
  // The job stays done after its file is removed, so the route has to look at the disk on every
  // request.
  fs::remove(root_ / "r.svg");
  EXPECT_EQ(get("/api/svg/" + done).json()["message"], "File sudah tidak ada.");
  // The id has the right form of 12 hexadecimal digits, so the route matches and it is the search
  // for the job that fails.
  EXPECT_EQ(get("/api/source/0123456789ab").json()["message"], "Tidak ada.");
}

TEST_F(ApiTest, ColoursAndEditorSessionsOfDoneJobs) {
  start();
  const std::string done = put_job(JobStatus::done, root_ / "a.png", root_ / "a.svg");
  // This job has a result path as well, which shows that the status decides and not the path.
  const std::string running = put_job(JobStatus::running, root_ / "b.png", root_ / "b.svg");
  EXPECT_EQ(get("/api/colors/" + done).body,
            "{\"colors\": [{\"fill\": \"#112233\", \"paths\": 2}]}");
  // a.svg is not written in this test. The fake editor merely echoes the path, which proves that
  // the route hands over the result and not the source.
  EXPECT_EQ(get("/api/poles/" + done).json()["svg"], (root_ / "a.svg").string());
  ASSERT_EQ(editor_.calls.size(), 2u);
  EXPECT_EQ(editor_.calls[0], Json::array({"colours", (root_ / "a.svg").string()}));
  for (const std::string& id : {running, std::string("0123456789ab")})
    for (const char* route : {"/api/colors/", "/api/poles/"}) {
      Reply r = get(route + id);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.json()["message"], "Belum selesai.");
    }
  EXPECT_EQ(editor_.calls.size(), 2u);  // nothing asked of the editor for those

  // A file system error reads in the program's own words, naming the file only.
  const std::pair<std::string, std::string> fails[] = {
      {"os:[Errno 2] No such file or directory: '/x/a.svg'",
       "a.svg: tidak ada (sudah dihapus atau dipindah?)."},
      {"no viewBox", "no viewBox"}};
  // The two routes report the same failure differently: colours gives a 404 with one fixed text,
  // while poles gives a 200 with "ok" false and the reason. For the first row the fake drops "os:"
  // and raises an OSError, of which only "a.svg" and not "/x/" reaches the reply.
  for (const auto& [fail, text] : fails) {
    SCOPED_TRACE(fail);
    editor_.fail = fail;
    Reply c = get("/api/colors/" + done);
    EXPECT_EQ(c.status, 404);
    EXPECT_EQ(c.json()["message"], "File sudah tidak ada.");
    Reply p = get("/api/poles/" + done);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.body, "{\"ok\": false, \"message\": \"SVG tidak bisa dibuka untuk Poles: " + text + "\"}");
  }
  // An error that the route does not expect is no reply at all (the request just ends).
  editor_.fail = "rt:the editor broke";
  EXPECT_FALSE(get("/api/colors/" + done).answered);
  EXPECT_FALSE(get("/api/poles/" + done).answered);
  // The failed requests ended their own connections, not the server.
  EXPECT_TRUE(get("/api/ping").answered);
}

TEST_F(ApiTest, SettingsRoutesChangeAndSaveWhatTheyAreGiven) {
  App& app = start();
  // The file is read again at each call, so a check sees what the latest request saved.
  const auto saved = [&] { return core::loads(read(wa::settings_file())); };
  struct Formats {
    std::string body;
    std::string reply;
  };
  // Each request sets all four values: a key left out becomes false instead of keeping its old
  // value, and a body that is no object acts like an empty one. Values count by truthiness: "no",
  // [0] and 0.5 are true; 0, "", {} and null are false. The formats come back in a fixed order, so
  // "jpg" before "eps" is answered as eps, jpg.
  for (const Formats& c : std::vector<Formats>{
           {"", R"({"ok": true, "formats": [], "split": false, "abut": false, "remove_bg": false})"},
           {R"({"jpg": 1, "eps": true})", R"({"ok": true, "formats": ["eps", "jpg"], "split": false, "abut": false, "remove_bg": false})"},
           {R"({"eps": "no", "jpg": 0, "split": "", "abut": [0], "remove_bg": {}})", R"({"ok": true, "formats": ["eps"], "split": false, "abut": true, "remove_bg": false})"},
           {R"([1, 2])", R"({"ok": true, "formats": [], "split": false, "abut": false, "remove_bg": false})"},
           {R"({"split": 0.5, "remove_bg": null})", R"({"ok": true, "formats": [], "split": true, "abut": false, "remove_bg": false})"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post("/api/formats", c.body).body, c.reply);
    const Json s = saved();
    const Json r = core::loads(c.reply);
    EXPECT_EQ(s["formats"], r["formats"]);
    EXPECT_EQ(s["split"], r["split"]);
  }
  // The rows build on each other. The first sets "illustration-simple", and the next three must
  // leave it alone: "Icon" has the wrong case, a list is no name, and an empty body names nothing.
  for (const auto& [body, preset] : std::vector<std::pair<std::string, std::string>>{
           {R"({"preset": "illustration-simple"})", "illustration-simple"},
           {R"({"preset": "Icon"})", "illustration-simple"},
           {R"({"preset": ["icon"]})", "illustration-simple"},
           {"", "illustration-simple"},
           {R"({"preset": "icon"})", "icon"}}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(post("/api/preset", body).body, "{\"preset\": \"" + preset + "\"}");
    EXPECT_EQ(saved()["preset"], preset);
  }
  // A preset set here is the one of later uploads.
  EXPECT_EQ(job(post("/api/upload?name=p.png", "x").json()["id"]).preset, "icon");

  fs::create_directories(root_ / "dl");
  // The watched folder is set to one inside the test's root before the watch is switched on, so no
  // real folder is watched.
  app.change_settings([&](Settings& s) { s.watch_dir = root_ / "dl"; });
  EXPECT_EQ(post("/api/watch", "").json()["watch"]["on"], false);
  Json w = post("/api/watch", R"({"on": true, "auto": true})").json()["watch"];
  EXPECT_EQ(w["on"], true);
  EXPECT_EQ(w["auto"], true);
  EXPECT_EQ(w["folder"], (root_ / "dl").string());
  EXPECT_EQ(saved()["watch_auto"], true);
  // Unlike the formats route, a key left out here keeps its value, so sending "auto" alone does
  // not stop the watch.
  w = post("/api/watch", R"({"auto": false})").json()["watch"];
  EXPECT_EQ(w["on"], true);  // a running watch keeps running
  EXPECT_EQ(saved()["watch_auto"], false);
  w = post("/api/watch", R"({"on": 0})").json()["watch"];
  EXPECT_EQ(w["on"], false);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(core::dumps(w), "{\"on\": false, \"folder\": \"" + (root_ / "dl").string() +
                                "\", \"auto\": false, \"note\": \"\"}");
}

TEST_F(ApiTest, OpeningTheOutputFolderMakesItFirst) {
  FakeOpener opener(root_ / "bin");
  start();
  ASSERT_FALSE(fs::exists(root_ / "out"));
  EXPECT_EQ(post("/api/open-output").body, "{\"ok\": true}");
  EXPECT_TRUE(fs::is_directory(root_ / "out"));
  // The reply does not wait for the opener's log line, so the test polls for it.
  ASSERT_TRUE(wait_until([&] { return !opener.log().empty(); }, 10));
  EXPECT_NE(opener.log().find((root_ / "out").string()), std::string::npos);
}

TEST_F(ApiTest, JobActionsPassToTheAppAndAlwaysAnswerOk) {
  FakeOpener opener(root_ / "bin");
  start();
  // Every worker counts as busy: queued jobs stay queued, so each action meets the status the
  // test gave its job.
  take_workers();
  const std::string queued = post("/api/upload?name=up.png", "x").json()["id"];
  // The path is taken now because the job is cancelled below and its file should then be gone.
  const fs::path inbox_file = job(queued).src;
  const std::string held = put_job(JobStatus::held, root_ / "h.png");
  // The "later" folder is not created, so that a reveal which made it would be noticed.
  const std::string waiting = put_job(JobStatus::queued, root_ / "q.png", root_ / "later" / "q.svg");
  struct Case {
    std::string action, jid, body;
    std::string status_after;
    std::string preset_after;
    std::string reply = "{\"ok\": true}";
  };
  // A cancel says whether the job was cancelled: only a queued one is.
  for (const Case& c : std::vector<Case>{
           {"cancel", held, "", "held", "icon", "{\"ok\": true, \"cancelled\": false}"},
           {"forget", waiting, "", "queued", "icon"},
           {"retry", held, "", "held", "icon"},
           {"convert", held, R"({"preset": "poster"})", "queued", "icon"},
           {"cancel", queued, "", "cancelled", "auto", "{\"ok\": true, \"cancelled\": true}"},
       }) {
    SCOPED_TRACE(c.action + " " + c.jid);
    EXPECT_EQ(post("/api/" + c.action + "/" + c.jid, c.body).body, c.reply);
    EXPECT_EQ(status(c.jid), c.status_after);
    EXPECT_EQ(job(c.jid).preset, c.preset_after);
  }
  EXPECT_FALSE(fs::exists(inbox_file));  // the cancelled upload's picture is deleted

  const std::string held2 = put_job(JobStatus::held, root_ / "h2.png");
  post("/api/convert/" + held2, R"({"preset": "illustration"})");
  EXPECT_EQ(job(held2).preset, "illustration");
  // The same request that left the queued job alone removes this one, now that it is cancelled.
  EXPECT_EQ(post("/api/forget/" + queued).body, "{\"ok\": true}");
  EXPECT_FALSE(app_->job(queued));
  // An unknown id is the exception to the ok replies.
  Reply r = post("/api/retry/0123456789ab");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["message"], "Tidak ada.");

  // Reveal: nothing for a job without a result path; a result path that is not there yet is
  // never made into a folder.
  EXPECT_EQ(post("/api/reveal/" + held2).body, "{\"ok\": true}");
  EXPECT_EQ(post("/api/reveal/" + waiting).body, "{\"ok\": true}");
  EXPECT_FALSE(fs::exists(root_ / "later"));
  write(root_ / "shown.svg", "<svg/>");
  const std::string shown = put_job(JobStatus::done, root_ / "s.png", root_ / "shown.svg");
  EXPECT_EQ(post("/api/reveal/" + shown).body, "{\"ok\": true}");
  ASSERT_TRUE(wait_until([&] { return opener.log().find("shown.svg") != std::string::npos; }, 10));
  // The reveal of the waiting job came before that of the shown one, and its path contains
  // "later", so the word would be in the log if an opener had been started for it and had logged
  // by now.
  EXPECT_EQ(opener.log().find("later"), std::string::npos);
  take_workers(false);
}

}  // namespace
}  // namespace webapp_test
