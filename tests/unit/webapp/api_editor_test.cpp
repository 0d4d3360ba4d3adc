// The web API's dialog routes (with a fake zenity on PATH), opening and uploading SVGs, and the
// recolour and editor routes (with the recording editor of the fixture).
#include "../polish/fixture.hpp"
#include "api_fixture.hpp"
#include "nimbal_common/phone/gate.hpp"
#include "vexel_svg/polish/reshape_op.hpp"

namespace webapp_test {
namespace {

// An environment variable set for one test and restored afterwards.
class EnvVar {
 public:
  // getenv returns a pointer into the environment that setenv may invalidate, so the old value is
  // copied into a string before anything changes. A null value removes the variable for the
  // lifetime of the object.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    if (old) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that did not exist before is removed again instead of being left empty. Nested
  // objects for one name unwind in reverse order, so each puts back what it found.
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // The pointer is kept as given and used again in the destructor, so the name has to outlive the
  // object; string literals do.
  const char* name_;
  // Empty when the variable was unset, which is different from a variable that was set to an empty
  // string.
  std::optional<std::string> old_;
};

// The dialog program: logs "start <title>" and "end", prints $D/choice, waits $D/wait seconds,
// exits with $D/rc (0 when missing).
class DialogTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    bin_ = std::make_unique<FakeBin>(root_ / "bin");
    // The script looks up its answer files each time it runs, so choose() can change the next
    // answer without the script being written again. If several --title= arguments came, the last
    // one would be logged.
    bin_->script("zenity",
                 "for a in \"$@\"; do case $a in --title=*) t=${a#--title=};; esac; done\n"
                 "echo \"start $t\" >>\"$LOG\"\n"
                 "[ -f \"$D/wait\" ] && sleep \"$(cat \"$D/wait\")\"\n"
                 "[ -f \"$D/choice\" ] && cat \"$D/choice\"\n"
                 "echo end >>\"$LOG\"\n"
                 "exit \"$(cat \"$D/rc\" 2>/dev/null || echo 0)\"");
  }
  // The fixture is torn down first, so the fake program directory object still exists while that
  // runs.
  void TearDown() override {
    ApiTest::TearDown();
    bin_.reset();
  }
  // Prepares the answer of the next dialogs: one path per line, then the exit code. Both files are
  // rewritten on each call, so an earlier cancel does not linger. An empty list with rc 1 plays a
  // cancelled dialog.
  void choose(const std::vector<fs::path>& paths, int rc = 0) {
    std::string text;
    for (const auto& p : paths) text += p.string() + "\n";
    write(bin_->dir() / "choice", text);
    write(bin_->dir() / "rc", std::to_string(rc));
  }
  // Keeps the order of the ids, so a test can check the order in which jobs were made as well as
  // their names.
  std::vector<std::string> names(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(job(id).name);
    return out;
  }
  // Ids of the jobs listed after the first `skip`.
  std::vector<std::string> listed(std::size_t skip = 0) {
    std::vector<std::string> ids;
    for (const auto& row : app_->snapshot()) ids.push_back(row["id"]);
    // skip must not exceed the number of jobs, or the first iterator would lie past the end.
    // Callers pass an earlier listed().size() and rely on newer jobs standing after older ones.
    return std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(skip), ids.end());
  }

  // Set when the fixture object is constructed, before SetUp runs, so the dialog routes see a
  // display even on a machine without one. Tests of the missing display hide it with an EnvVar in
  // an inner scope.
  EnvVar display_{"DISPLAY", ":77"};
  std::unique_ptr<FakeBin> bin_;
};

TEST_F(DialogTest, PickedFilesBecomeJobsBesideThem) {
  App& app = start();
  take_workers();  // nothing starts: the jobs stay as they were made
  const fs::path pics = root_ / "pics";
  write(pics / "a.PNG", "x");
  write(pics / "notes.txt", "x");
  // Of the three picks one becomes a job: notes.txt is no picture and gone.png does not exist. The
  // upper-case extension of a.PNG does not keep it out.
  choose({pics / "a.PNG", pics / "notes.txt", pics / "gone.png"});
  EXPECT_EQ(post("/api/pick-files", R"({"preset": "icon"})").body,
            "{\"ok\": true, \"count\": 1, \"folder\": \"" + (pics / "svg_output").string() + "\"}");
  const auto ids = listed();
  ASSERT_EQ(ids.size(), 1u);
  const WebJob j = job(ids[0]);
  EXPECT_EQ(j.name, "a.PNG");
  EXPECT_EQ(j.src, (pics / "a.PNG").string());
  EXPECT_FALSE(j.uploaded);
  EXPECT_EQ(j.out, (pics / "svg_output").string());
  EXPECT_EQ(j.preset, "icon");
  // The remembered folder is checked in memory here and in the settings file on the next line, so
  // a change that is not saved fails the test.
  EXPECT_EQ(app.settings().last_input, pics.string());
  EXPECT_EQ(core::loads(read(wa::settings_file()))["last_input"], pics.string());
  EXPECT_NE(bin_->log().find("start Pilih gambar"), std::string::npos);

  // Cancelled: nothing changes.
  write(pics / "other" / "b.png", "x");
  // An empty answer with exit code 1 is a cancel. It is reported as ok with a count of 0, which
  // the page can tell from the fallback answer below.
  choose({}, 1);
  EXPECT_EQ(post("/api/pick-files").body, R"({"ok": true, "count": 0, "folder": ""})");
  EXPECT_EQ(app.settings().last_input, pics.string());
  // No display: the page is told to pick files itself.
  {
    // Both variables have to go, because a Wayland display alone may be set on the machine running
    // the test. The prepared answer is still a cancel, so getting the fallback reply shows that
    // the missing display was noticed. The block's end restores both.
    EnvVar no_display("DISPLAY", nullptr);
    EnvVar no_wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(post("/api/pick-files").body, R"({"ok": false, "fallback": true})");
  }
  EXPECT_EQ(listed().size(), 1u);
  take_workers(false);
}

TEST_F(DialogTest, APickedFolderIsConvertedWatchedOrTakenForResults) {
  App& app = start();
  take_workers();
  const fs::path in = root_ / "in";
  // The folder is not searched deeper, so sub/c.png gives no job, and notes.txt is no picture.
  // With the link added below, three jobs remain.
  for (const char* n : {"b.jpg", "notes.txt", "a.PNG", "sub/c.png"}) write(in / n, "x");
  // The link is judged and named by its own name, C-link.webp, not by its target b.jpg. Its
  // capital C also tests the order: comparing bytes would put it before a.PNG, while the expected
  // list has it last.
  fs::create_symlink(in / "b.jpg", in / "C-link.webp");
  choose({in});
  Json r = post("/api/pick-folder", R"({"purpose": "input"})").json();
  EXPECT_EQ(r["count"], 3);
  EXPECT_EQ(r["folder"], (in / "svg_output").string());
  EXPECT_EQ(names(listed()), (std::vector<std::string>{"a.PNG", "b.jpg", "C-link.webp"}));
  EXPECT_EQ(app.settings().last_input, in.string());
  EXPECT_NE(bin_->log().find("start Pilih folder berisi PNG"), std::string::npos);

  // Letter case takes no part in the order; no purpose is a picture folder too.
  const fs::path two = root_ / "two";
  // Comparing bytes would list B.png first, since capitals come before small letters; the expected
  // order is a.png, then B.png.
  write(two / "B.png", "x");
  write(two / "a.png", "x");
  choose({two});
  // Taken before the request, so that listed(before) holds just the jobs of the second folder:
  // with three jobs from the first folder, it returns the fourth and fifth.
  const std::size_t before = listed().size();
  r = post("/api/pick-folder").json();
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(names(listed(before)), (std::vector<std::string>{"a.png", "B.png"}));
  EXPECT_NE(bin_->log().find("start Pilih folder untuk gambar yang ditarik ke nimbalVector"),
            std::string::npos);

  // A watched folder while the watch is off: only the folder changes.
  const fs::path dl = root_ / "dl";
  fs::create_directories(dl);
  choose({dl});
  // Remembered so that choosing a watch folder can be shown to add no jobs.
  const std::size_t jobs_before = listed().size();
  r = post("/api/pick-folder", R"({"purpose": "watch"})").json();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["watch"]["on"], false);
  EXPECT_EQ(r["watch"]["folder"], dl.string());
  EXPECT_EQ(listed().size(), jobs_before);
  EXPECT_EQ(core::loads(read(wa::settings_file()))["watch_dir"], dl.string());

  // The test does not create this folder first: the choice is accepted and stored as a path.
  choose({root_ / "results"});
  EXPECT_EQ(post("/api/pick-folder", R"({"purpose": "output"})").body,
            "{\"ok\": true, \"output\": \"" + (root_ / "results").string() + "\"}");
  EXPECT_EQ(app.settings().output, root_ / "results");

  // A cancel answers with ok false and an empty message, so there is no error to show, and the
  // output folder chosen before stays in force.
  choose({}, 1);
  EXPECT_EQ(post("/api/pick-folder", R"({"purpose": "output"})").body,
            R"({"ok": false, "message": ""})");
  EXPECT_EQ(app.settings().output, root_ / "results");
  // A dialog that cannot open is no cancel: every purpose answers with what is missing.
  {
    // The prepared answer is still the cancel from above, whose message would be empty. The full
    // message therefore shows that the missing display is told apart from a cancel, for each of
    // the three purposes.
    EnvVar no_display("DISPLAY", nullptr);
    EnvVar no_wayland("WAYLAND_DISPLAY", nullptr);
    for (const char* purpose : {"input", "watch", "output"})
      EXPECT_EQ(post("/api/pick-folder", std::string(R"({"purpose": ")") + purpose + "\"}").body,
                R"({"ok": false, "message": "Dialog folder tidak bisa dibuka di komputer ini (perlu zenity atau kdialog)."})")
          << purpose;
  }
  EXPECT_EQ(app.settings().output, root_ / "results");
  take_workers(false);
}

TEST_F(DialogTest, APhoneIsRefusedBeforeAnyDialog) {
  // Makes the calls of this test count as coming from a phone. A valid choice is prepared all the
  // same, so a dialog opened by mistake would deliver a usable path and not just fail.
  remote_ = true;
  start();
  choose({root_});
  EXPECT_EQ(post("/api/pick-files").body, R"({"ok": false, "fallback": true})");
  EXPECT_EQ(post("/api/open-svg").body, R"({"ok": false, "fallback": true})");
  EXPECT_EQ(post("/api/pick-folder", R"({"purpose": "input"})").body,
            R"({"ok": false, "message": "Pilih folder hanya bisa dari komputer. Di HP pakai Pilih gambar."})");
  // The script logs its start before it reads any answer, so an empty log means that no dialog
  // program ran for any of the three routes.
  EXPECT_EQ(bin_->log(), "");
}

TEST_F(DialogTest, APairedPhoneThroughTheGateShowsNoDialogAndAdoptsNoPicture) {
  App& app = start();
  // A phone link of the test's own: its server on 127.0.0.1, "10.77.0.1" as the computer's
  // address, nothing announced; the web API behind its gate is the real Handler.
  nimbal_common::phone::Seams seams;
  // The clock stands still, so no outcome here depends on how long the test takes between reading
  // the PIN and using it.
  seams.clock = [] { return 1'700'000'000.0; };
  seams.lan = [] { return std::vector<std::string>{"10.77.0.1"}; };
  seams.rows = [](const std::vector<std::string>& ips) {
    std::vector<ls::AddressRow> rows;
    for (const auto& ip : ips) rows.emplace_back(ip, "");
    return rows;
  };
  seams.port_answers = [](int) { return false; };
  seams.bind = "127.0.0.1";
  nimbal_common::phone::PhoneLink link("nimbalVector", root_ / "phone.json", 0, seams);
  ASSERT_TRUE(link.start(nimbal_common::phone::phone_server<wa::Handler>(&app, link)));
  // Asked for after start(), because the link was constructed with port 0 and the real number is
  // needed for the connections and the Host header.
  const int pport = link.port();
  const std::string host = "10.77.0.1:" + std::to_string(pport);
  const auto phone_call = [&](const std::string& target, const std::string& body,
                              const std::string& cookie) {
    // The request is written by hand so that Host and Cookie are exactly what the gate should see.
    // Content-Length is taken from the body, which may be empty or a whole SVG.
    return send_raw(pport, "POST " + with_token(target) + " HTTP/1.0\r\nHost: " + host +
                               "\r\nCookie: " + cookie + "\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  const std::string pin = link.pin();
  // Pairing posts the PIN as a form field. The 4 in the length is the size of "pin=", so a PIN of
  // six characters would give 10.
  Reply paired = send_raw(pport, "POST /hp-pin HTTP/1.0\r\nHost: " + host +
                                     "\r\nUser-Agent: Android Chrome/1\r\nContent-Length: " +
                                     std::to_string(4 + pin.size()) + "\r\n\r\npin=" + pin);
  ASSERT_EQ(paired.status, 303);
  const std::string set = paired.header("Set-Cookie");
  // Keeps the name=value part before the first semicolon and drops the cookie's attributes, which
  // a client does not send back. Without a semicolon, find gives npos and the whole header is
  // kept.
  const std::string cookie = set.substr(0, set.find(';'));

  choose({root_});
  EXPECT_EQ(phone_call("/api/pick-files", "", cookie).body, R"({"ok": false, "fallback": true})");
  EXPECT_EQ(phone_call("/api/open-svg", "", cookie).body, R"({"ok": false, "fallback": true})");
  EXPECT_EQ(phone_call("/api/pick-folder", R"({"purpose": "input"})", cookie).body,
            R"({"ok": false, "message": "Pilih folder hanya bisa dari komputer. Di HP pakai Pilih gambar."})");
  // Nor is the file manager opened on the computer: not for the output folder (which is not
  // even made), not for a finished result.
  for (const char* name : {"xdg-open", "gdbus"}) bin_->logging(name);
  // The result is really on disk, so the refusal to reveal it cannot come from a missing file.
  write(root_ / "shown.svg", "<svg/>");
  const std::string shown = put_job(JobStatus::done, root_ / "s.png", root_ / "shown.svg");
  for (const std::string& route : {std::string("/api/open-output"), "/api/reveal/" + shown})
    EXPECT_EQ(phone_call(route, "", cookie).body,
              R"({"ok": false, "message": "Folder hanya bisa dibuka dari komputer."})")
        << route;
  // This has to be checked before the picture is written into the same folder further down, since
  // that creates it.
  EXPECT_FALSE(fs::exists(root_ / "out"));
  EXPECT_EQ(bin_->log(), "");  // no dialog and no file manager was started
  Reply state = send_raw(pport, "GET " + with_token("/api/state") + " HTTP/1.0\r\nHost: " + host +
                                    "\r\nCookie: " + cookie + "\r\n\r\n");
  EXPECT_EQ(state.json()["remote"], true);

  // An SVG from the phone beside a picture of the same name on this computer: the picture is
  // not made the job's source, so the source route cannot send it to the phone.
  write(root_ / "out" / "logo.png", "a picture of the computer's");
  const std::string doc = polish_test::document(
      {vexel_svg::SvgShape{"#123456", {polish_test::rect(0, 0, 5, 5)}}}, 20, 20);
  const Json up = phone_call("/api/upload-svg?name=logo.svg", doc, cookie).json();
  ASSERT_EQ(up["ok"], true);
  // The flag and the path are both checked: the job is marked as having no source, and its src
  // does not point at the neighbouring picture either.
  EXPECT_TRUE(job(up["id"]).nosrc);
  EXPECT_NE(job(up["id"]).src, (root_ / "out" / "logo.png").string());
  // The server was given pointers to the application and the link, so it is stopped while both
  // still exist.
  link.stop();
}

TEST_F(DialogTest, OneDialogAtATime) {
  start();
  // Each dialog stays open for 0.3 seconds, long enough for the other two requests to arrive
  // meanwhile. Without the wait the dialogs could end one after another by luck.
  write(bin_->dir() / "wait", "0.3");
  choose({}, 1);
  std::vector<std::thread> ts;
  // Three different routes are used on purpose: a lock kept per route would pass with one route
  // repeated, but here the dialogs would overlap.
  for (const char* route : {"/api/pick-files", "/api/open-svg", "/api/pick-folder"})
    ts.emplace_back([this, route] { post(route); });
  for (auto& t : ts) t.join();
  std::string log = bin_->log();
  // Three dialogs, each ended before the next one started.
  std::vector<std::string> lines;
  // Each log line is cut to at most five characters: "start Pilih SVG" becomes "start", and "end"
  // stays whole because its length of 3 is the smaller. The titles drop out, as the order in which
  // the threads get their turn is not fixed.
  for (std::size_t a = 0, b; (b = log.find('\n', a)) != std::string::npos; a = b + 1)
    lines.push_back(log.substr(a, std::min<std::size_t>(5, b - a)));
  EXPECT_EQ(lines, (std::vector<std::string>{"start", "end", "start", "end", "start", "end"}));
}

TEST_F(DialogTest, OpenedSvgsBecomeDoneJobsAndUnreadableOnesAreNamed) {
  App& app = start();
  const fs::path dir = root_ / "svgs";
  const std::string doc = polish_test::document(
      {vexel_svg::SvgShape{"#abcdef", {polish_test::rect(0, 0, 5, 5)}}}, 20, 20);
  write(dir / "good.SVG", doc);
  write(dir / "bad.svg", "<svg>no view box</svg>");
  // The content is a readable SVG, so it is the extension alone that keeps this file out.
  write(dir / "pack.svgz", doc);
  // bad.svg is the one file named as unreadable. pack.svgz and the missing gone.svg are passed
  // over without a word, and good.SVG is picked twice to show that both picks give the same job
  // id.
  choose({dir / "bad.svg", dir / "good.SVG", dir / "pack.svgz", dir / "gone.svg", dir / "good.SVG"});
  const Json r = post("/api/open-svg").json();
  ASSERT_EQ(r["ids"].size(), 2u);
  EXPECT_EQ(r["ids"][0], r["ids"][1]);  // one file, one job
  EXPECT_EQ(r["bad"], Json::array({"bad.svg"}));
  EXPECT_EQ(job(r["ids"][0]).status, JobStatus::done);
  EXPECT_EQ(job(r["ids"][0]).origin, JobOrigin::open);
  EXPECT_EQ(app.settings().last_svg, dir.string());
  EXPECT_NE(bin_->log().find("start Pilih SVG untuk dipoles"), std::string::npos);

  // Kept to show that a cancelled dialog leaves the remembered folder as it was.
  const std::string last = app.settings().last_svg;
  choose({}, 1);
  EXPECT_EQ(post("/api/open-svg").body, R"({"ids": [], "bad": []})");
  EXPECT_EQ(app.settings().last_svg, last);
}

TEST_F(ApiTest, UploadedSvgsTakeAFreeNameAndAreOpened) {
  App& app = start();
  const fs::path out = root_ / "out";
  const std::string doc = polish_test::document(
      {vexel_svg::SvgShape{"#123456", {polish_test::rect(0, 0, 5, 5)}}}, 20, 20);
  struct Case {
    std::string query;
    std::string file;  // stored as
  };
  // The order matters, as each upload finds the files of the earlier ones: logo.svg is taken, so
  // the second becomes logo (2).svg. In the third, %2F decodes to a slash and the last part of the
  // path is used, giving logo (3).svg. Without a name the file is called gambar.svg.
  for (const Case& c : std::vector<Case>{{"name=logo.svg", "logo.svg"},
                                         {"name=logo.svg", "logo (2).svg"},
                                         {"name=a%2Fb%2Flogo.svg", "logo (3).svg"},
                                         {"", "gambar.svg"}}) {
    SCOPED_TRACE(c.query);
    const Json r = post("/api/upload-svg?" + c.query, doc).json();
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["file"], c.file);
    EXPECT_EQ(r["folder"], out.string());
    EXPECT_EQ(read(out / c.file), doc);
    // The job shows the name that was asked for, not the stored one: the second upload is listed
    // as logo.svg although its file is logo (2).svg.
    EXPECT_EQ(job(r["id"]).name, c.query.empty() ? "gambar.svg" : "logo.svg");
    EXPECT_EQ(job(r["id"]).status, JobStatus::done);
  }
  // A name whose EPS sibling is there is not free either.
  app.change_settings([](Settings& s) { s.formats = {"eps"}; });
  // Just the EPS exists, not mark.svg. With EPS among the formats the pair would clash, so the SVG
  // moves on to mark (2).svg.
  write(out / "mark.eps", "eps");
  EXPECT_EQ(post("/api/upload-svg?name=mark.svg", doc).json()["file"], "mark (2).svg");

  struct Refusal {
    std::string query, body;
    int status;
    std::string message;
  };
  // A wrong extension, or a name that is nothing but ".svg", gives 415, and an empty body gives
  // 413 with the folder part left out of the message. Content that is no SVG is answered with
  // status 200, so there the caller has to look at ok.
  for (const Refusal& c : std::vector<Refusal>{
           {"name=logo.png", doc, 415, "logo.png: bukan file SVG."},
           {"name=.svg", doc, 415, ".svg: bukan file SVG."},
           {"name=dir/logo.svg", "", 413, "logo.svg: file kosong atau lebih besar dari 60 MB."},
           {"name=pic.svg", "\x89PNG\r\n", 200, "pic.svg: SVG ini tidak bisa dibaca."}}) {
    SCOPED_TRACE(c.query);
    // Counted before and after each refusal, so a refused upload that leaves a file behind fails,
    // including the one whose content had to be examined first.
    const auto files_before = std::distance(fs::directory_iterator(out), {});
    Reply r = post("/api/upload-svg?" + c.query, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"" + c.message + "\"}");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), files_before);
  }
  // The unreadable upload's name stays taken.
  EXPECT_EQ(post("/api/upload-svg?name=pic.svg", doc).json()["file"], "pic (2).svg");
}

TEST_F(ApiTest, AnUploadedSvgNeverOverwritesAFileThatAppearedMeanwhile) {
  App& app = start();
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  // The name is handed out, then a file of that name appears before the upload is written.
  const fs::path taken = app._dst_for("late.svg", out, {"svg"});
  // Handing out the name also reserved it. The reservation is dropped so that only the file on
  // disk stands in the way; otherwise the reservation alone could lead to late (2).svg and the
  // check for the file would go untested.
  AppInternals::locked(app, [](AppInternals::Fields f) { f.reserved.clear(); });
  write(taken, "someone else's");
  const std::string doc = polish_test::document(
      {vexel_svg::SvgShape{"#123456", {polish_test::rect(0, 0, 5, 5)}}}, 20, 20);
  EXPECT_EQ(post("/api/upload-svg?name=late.svg", doc).json()["file"], "late (2).svg");
  EXPECT_EQ(read(taken), "someone else's");
}

TEST_F(ApiTest, RecolouringPassesTheMapAndCountsTheColours) {
  start();
  const std::string done = put_job(JobStatus::done, root_ / "a.png", root_ / "a.svg");
  const std::string dst = (root_ / "a.svg").string();
  editor_.colours = Json::array({Json{{"fill", "#000000"}, {"paths", 3}}});
  struct Case {
    std::string body;
    Json mapping;  // what recolor was given
  };
  // The mapping that the recording editor gives when a request asks for similar colours. In the
  // last case below it reaches recolor in place of the map from the body.
  editor_.similar = Json{{"#111111", "#000000"}};
  // A missing map, an empty one and one that is an array all arrive as an empty object, so a
  // malformed map changes no colours and is not an error.
  for (const Case& c : std::vector<Case>{
           {"", Json::object()},
           {R"({"map": {}})", Json::object()},
           {R"({"map": {"#ABCDEF": "#000000"}})", Json{{"#ABCDEF", "#000000"}}},
           {R"({"map": ["#ABCDEF"]})", Json::object()},
           {R"({"similar": 1, "map": {"#ABCDEF": "#000000"}})", Json{{"#111111", "#000000"}}},
       }) {
    SCOPED_TRACE(c.body);
    editor_.calls.clear();
    EXPECT_EQ(post("/api/recolor/" + done, c.body).body,
              R"({"ok": true, "written": 1, "colors": [{"fill": "#000000", "paths": 3}]})");
    // Taken from the end, because the request may record other calls first. The last two have a
    // fixed order: recolour the file, then count the colours of what was written.
    const Json& rec = editor_.calls.end()[-2];
    EXPECT_EQ(rec, Json::array({"recolor", dst, c.mapping}));
    EXPECT_EQ(editor_.calls.back(), Json::array({"colours", dst}));
  }
  // The job keeps the number of distinct colours, one entry here, not the 3 paths that share it.
  EXPECT_EQ(job(done).colors, 1);
  // A failure starting with "os:" is a system error. The reply turns it into a sentence about the
  // file, without the error number or the English text.
  editor_.fail = "os:[Errno 13] Permission denied: 'a.svg'";
  EXPECT_EQ(post("/api/recolor/" + done).body,
            R"({"ok": false, "message": "Warna tidak bisa diganti: a.svg: tidak ada izin untuk membuka atau menulis di sini."})");
  // A job without a finished result is answered like the unknown id further down: status 404 and
  // the same message.
  const std::string queued = put_job(JobStatus::queued, root_ / "q.png");
  for (const std::string route : {"/api/recolor/", "/api/poles/"}) {
    Reply r = post(route + queued + (route == "/api/poles/" ? "/op" : ""));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["message"], "Belum selesai.");
  }
  Reply r = post("/api/poles/0123456789ab/save", "{\"deleted\": [1]}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["message"], "Belum selesai.");
}

TEST_F(ApiTest, EditorOperationsGetTheirValuesConverted) {
  start();
  const std::string done = put_job(JobStatus::done, root_ / "a.png", root_ / "a.svg");
  struct Case {
    std::string body;
    Json call;  // op, level, items, w, h, axis, fills
  };
  // A default Json is null, which is what the editor gets for an axis or fills that are missing or
  // of the wrong type.
  const Json none;
  // Zero counts as not given: level 0 becomes the default 2 and w 0 becomes 1.0. Numbers in text
  // may have spaces around them, so "  12.5 " gives 12.5, and a level of 3.9 is cut to 3. Among
  // the paths, o2 is dropped because 5 is no string, while o1 and o3 stay. An array in place of
  // the paths or fills object counts as missing, op 5 becomes the text "5", and true gives level
  // 1.
  const std::vector<Case> cases = {
      {"", Json::array({"reshape_op", "", 2, Json::object(), 1.0, 1.0, none, none})},
      {R"({"op": "smooth", "level": 0, "w": 0, "h": "  12.5 "})",
       Json::array({"reshape_op", "smooth", 2, Json::object(), 1.0, 12.5, none, none})},
      {R"({"op": "shape", "level": 3.9, "w": 640, "h": 480, "paths": {"o1": "M0 0", "o2": 5, "o3": "M1 1"}})",
       Json::array({"reshape_op", "shape", 3, Json{{"o1", "M0 0"}, {"o3", "M1 1"}}, 640.0, 480.0,
                    none, none})},
      {R"({"op": "sym", "level": " 1 ", "axis": {"x": 1}, "fills": ["#000000"], "paths": [1]})",
       Json::array({"reshape_op", "sym", 1, Json::object(), 1.0, 1.0, Json{{"x", 1}}, none})},
      {R"({"op": null, "fills": {"o1": "#FFFFFF"}})",
       Json::array({"reshape_op", "", 2, Json::object(), 1.0, 1.0, none, Json{{"o1", "#FFFFFF"}}})},
      {R"({"op": 5, "level": true})",
       Json::array({"reshape_op", "5", 1, Json::object(), 1.0, 1.0, none, none})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    editor_.calls.clear();
    EXPECT_EQ(post("/api/poles/" + done + "/op", c.body).body, R"({"ok": true, "items": {}})");
    ASSERT_EQ(editor_.calls.size(), 1u);
    EXPECT_EQ(editor_.calls[0], c.call);
  }
  // Values that cannot be read as numbers, and an editor that fails: refusals with the text.
  for (const std::string body : {R"({"level": "x"})", R"({"level": "2.5"})", R"({"w": "nan"})",
                                 R"({"h": "-inf"})", R"({"w": "1e999"})", R"({"w": "wide"})",
                                 R"({"level": [1]})", R"({"w": {"a": 1}})"}) {
    // Text is read more strictly than numbers: "2.5" is refused as a level although the number 3.9
    // was accepted above. Widths and heights must be finite, which rules out "nan", "-inf" and
    // "1e999", the last because it overflows a double.
    SCOPED_TRACE(body);
    editor_.calls.clear();
    const Json r = post("/api/poles/" + done + "/op", body).json();
    EXPECT_EQ(r["ok"], false);
    // rfind with position 0 tests whether the message starts with this text; the reason after it
    // is left open.
    EXPECT_EQ(r["message"].get<std::string>().rfind("Bentuk ini tidak bisa dirapikan: ", 0), 0u);
    // The values are converted before the editor is called, so a bad one leaves the result
    // untouched.
    EXPECT_TRUE(editor_.calls.empty());
  }
  // Without the "os:" prefix the editor's text is passed on word for word after the opening
  // phrase.
  editor_.fail = "too many";
  EXPECT_EQ(post("/api/poles/" + done + "/op", R"({"op": "merge"})").body,
            R"({"ok": false, "message": "Bentuk ini tidak bisa dirapikan: too many"})");
}

// The object limit of one operation is applied while its body is read: reading ends at the
// first object past it, so the editor gets those objects and refuses them, whatever the rest
// of the body holds (here text that is no JSON). At the limit the whole body is read as ever.
TEST_F(ApiTest, EditorBodiesEndAtTheObjectPastTheLimit) {
  start();
  const std::string done = put_job(JobStatus::done, root_ / "a.png", root_ / "a.svg");
  // The first entry, "o": 5, is no string and must not count towards the limit. The level stands
  // before the paths, so it is already read when reading stops there. Both braces are left open,
  // and tail decides how the body ends.
  const auto body = [](int objects, const std::string& tail) {
    std::string b = R"({"op": "smooth", "level": 3, "paths": {"o": 5)";
    for (int i = 0; i < objects; ++i) b += ", \"o" + std::to_string(i) + "\": \"M0 0Z\"";
    return b + tail;
  };
  struct Case {
    int objects;
    std::string tail;
    std::size_t items;  // handed to the editor
    int level;
  };
  const int most = vexel_svg::polish::MAX_OP;
  // With one object too many, neither the broken text nor the later level "x" is reached, so level
  // 3 stays and MAX_OP + 1 items arrive, even when 80000 were sent. With exactly MAX_OP the whole
  // body is read: a good ending gives all items, a broken one makes the body count as empty, hence
  // 0 items and the default level 2.
  for (const Case& c : std::vector<Case>{{most + 1, ", \"z\": {{{", std::size_t(most + 1), 3},
                                         {most + 1, R"(}, "level": "x"})", std::size_t(most + 1), 3},
                                         {80000, "", std::size_t(most + 1), 3},
                                         {most, R"(}, "w": 2})", std::size_t(most), 3},
                                         {most, ", \"z\": {{{", 0, 2}}) {
    SCOPED_TRACE(std::to_string(c.objects) + c.tail);
    editor_.calls.clear();
    post("/api/poles/" + done + "/op", body(c.objects, c.tail));
    ASSERT_EQ(editor_.calls.size(), 1u);
    // A recorded call is laid out as name, op, level, items and so on, so index 3 holds the
    // objects and index 2 the level.
    EXPECT_EQ(editor_.calls[0][3].size(), c.items);
    EXPECT_EQ(editor_.calls[0][2], c.level);
  }
}

TEST_F(ApiTest, SavesWithoutChangesOrTooLargeAreRefusedUnread) {
  start();
  const std::string done = put_job(JobStatus::done, root_ / "a.png", root_ / "a.svg");
  const std::string refusal =
      R"({"ok": false, "message": "Perubahan terlalu besar untuk dikirim. Simpan sebagian dulu."})";
  // An empty body, an empty object, an array and broken JSON hold no change to save, and all get
  // the same refusal as a body that is too large.
  for (const std::string body : {"", "{}", "[1]", "{nope"})
    EXPECT_EQ(post("/api/poles/" + done + "/save", body).body, refusal) << body;
  // The header announces one byte more than the limit while just two bytes are sent, so the
  // refusal has to come from the announced length and not from reading the body.
  Reply big = call("POST", with_token("/api/poles/" + done + "/save"), "{}",
                   {{"Content-Length", std::to_string(wa::POLES_BODY + 1)}}, false);
  EXPECT_EQ(big.body, refusal);
  // A body that is read goes to the application's save, whose refusal comes back unchanged.
  const Json r = post("/api/poles/" + done + "/save", R"({"deleted": 5})").json();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["message"], "Permintaan simpan tidak valid.");
}

TEST_F(ApiTest, RewritesOfOneResultNeverOverlap) {
  start();
  const fs::path svg = root_ / "r.svg";
  write(svg, polish_test::document(
                 {vexel_svg::SvgShape{"#123456", {polish_test::rect(0, 0, 5, 5)}}}, 20, 20));
  const std::string done = put_job(JobStatus::done, root_ / "r.png", svg);
  // inside counts the recolourings running at this moment, and most keeps the highest count seen.
  // Both are atomic because the hook runs on several threads.
  std::atomic<int> inside{0}, most{0};
  editor_.in_recolor = [&] {
    const int now = ++inside;
    int seen = most.load();
    // A failed exchange loads the current maximum into seen, so the loop ends once this thread has
    // stored its count or another has stored one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds each recolouring open for a moment, so that two which are not kept apart would really
    // meet and raise most to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --inside;
  };
  std::vector<std::thread> ts;
  std::atomic<int> answered{0};
  for (int i = 0; i < 20; ++i)
    ts.emplace_back([&, i] {
      // Every fourth request is a save that replaces the file, five of the twenty (i = 3, 7, 11,
      // 15, 19); the other fifteen recolour it. Both kinds aim at the same result.
      Reply r = i % 4 == 3 ? post("/api/poles/" + done + "/save", R"({"deleted": [], "replace": true})")
                           : post("/api/recolor/" + done, R"({"map": {"#123456": "#654321"}})");
      if (r.status == 200) ++answered;
    });
  // The counters are compared after all threads have ended, so no request can still change them.
  for (auto& t : ts) t.join();
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace webapp_test
