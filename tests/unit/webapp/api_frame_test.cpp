// The web API's frame: the checks in their order, the page files, activity and goodbye, the
// state and job list, quitting.
#include <sys/stat.h>
#include <fcntl.h>

#include <cctype>

#include "api_fixture.hpp"
#include "vexel_svg/webapp/handler_detail.hpp"

namespace webapp_test {
namespace {

const char* BAD_HOST = "Alamat tidak dikenal.";
const char* BAD_TOKEN = "Sesi tidak dikenal. Buka nimbalVector dari ikonnya.";

TEST_F(ApiTest, ChecksComeInTheirOrder) {
  App& app = start();
  const std::string p = std::to_string(port_), tok = app.token();
  const std::string jid = put_job(JobStatus::done, root_ / "a.png", root_ / "a.svg");
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string message;  // "" for a successful reply
  };
  const std::vector<Case> cases = {
      // Host: lower-cased, with the server's own port, for every GET path.
      {"GET", "/", {{"Host", "LOCALHOST:" + p}}, 200, ""},
      {"GET", "/", {{"Host", "127.0.0.1"}}, 400, BAD_HOST},
      {"GET", "/", {{"Host", "127.0.0.1:1"}}, 400, BAD_HOST},
      {"GET", "/", {{"Host", "[::1]:" + p}}, 400, BAD_HOST},
      {"GET", "/index.html?x=1", {}, 200, ""},
      {"GET", "/INDEX.HTML", {}, 404, "Tidak ada."},
      {"GET", "/nothing", {}, 404, "Tidak ada."},
      {"GET", "/api/nothing", {}, 403, BAD_TOKEN},
      {"GET", "/api/nothing?k=" + tok, {}, 404, "Tidak ada."},
      // The token: a non-empty header wins over "k"; an empty header does not count.
      {"GET", "/api/ping?k=" + tok, {{"X-Nimbal-Token", "wrong"}}, 403, BAD_TOKEN},
      {"GET", "/api/ping?k=" + tok, {{"X-Nimbal-Token", ""}}, 200, ""},
      {"GET", "/api/ping", {{"X-Nimbal-Token", tok}}, 200, ""},
      {"GET", "/api/ping?k=", {}, 403, BAD_TOKEN},
      {"GET", "/api/ping?k=" + tok.substr(1), {}, 403, BAD_TOKEN},
      // Routes exist for their own method only.
      {"POST", "/api/ping?k=" + tok, {}, 404, "Tidak ada."},
      {"GET", "/api/bye?k=" + tok, {}, 404, "Tidak ada."},
      {"GET", "/api/quit?k=" + tok, {}, 404, "Tidak ada."},
      // Origin: absent, empty or exactly one of the hosts; compared without case folding.
      {"POST", "/api/bye?k=" + tok, {}, 200, ""},
      {"POST", "/api/bye?k=" + tok, {{"Origin", ""}}, 200, ""},
      {"POST", "/api/bye?k=" + tok, {{"Origin", "http://localhost:" + p}}, 200, ""},
      {"POST", "/api/bye?k=" + tok, {{"Origin", "null"}}, 400, BAD_HOST},
      {"POST", "/api/bye?k=" + tok, {{"Origin", "http://LOCALHOST:" + p}}, 400, BAD_HOST},
      {"POST", "/api/bye?k=" + tok, {{"Origin", "https://127.0.0.1:" + p}}, 400, BAD_HOST},
      {"POST", "/api/bye?k=" + tok, {{"Origin", "http://127.0.0.1:1"}}, 400, BAD_HOST},
      {"POST", "/api/bye", {{"Origin", "null"}}, 400, BAD_HOST},  // Origin before token
      {"POST", "/api/bye", {}, 403, BAD_TOKEN},
      // Job ids: exactly 12 lower-case hexadecimal digits, the whole path.
      {"GET", "/api/svg/" + jid + "?k=" + tok, {}, 200, ""},
      {"GET", "/api/svg/" + jid.substr(1) + "?k=" + tok, {}, 404, "Tidak ada."},
      {"GET", "/api/svg/" + jid + "0?k=" + tok, {}, 404, "Tidak ada."},
      {"GET", "/api/svg/ABCDEF012345?k=" + tok, {}, 404, "Tidak ada."},
      {"GET", "/api/svg/" + jid + "/?k=" + tok, {}, 404, "Tidak ada."},
      {"POST", "/api/cancel/" + jid + "/?k=" + tok, {}, 404, "Tidak ada."},
      {"POST", "/api/Cancel/" + jid + "?k=" + tok, {}, 404, "Tidak ada."},
  };
  write(root_ / "a.svg", "<svg/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = call(c.method, c.target, "", c.headers);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"" + c.message + "\"}");
    }
  }
  // A token in a POST body is never looked at.
  Reply r = call("POST", "/api/bye", "k=" + tok);
  EXPECT_EQ(r.status, 403);
}

TEST_F(ApiTest, PageFilesAreReadEachTimeAndAMissingOneGetsNoReply) {
  start();
  Reply page = call("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><p>page</p>");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Content-Security-Policy"), ls::PAGE_CSP);
  EXPECT_EQ(page.header("Server"), "nimbalVector");

  // The page's other files: each with its own type, none with a policy of its own.
  struct File {
    std::string name, type;
  };
  const std::vector<File> files = {{"favicon.svg", "image/svg+xml"},
                                   {"app.css", "text/css; charset=utf-8"},
                                   {"app.js", "text/javascript; charset=utf-8"},
                                   {"poles.js", "text/javascript; charset=utf-8"}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    write(ui_ / f.name, "first " + f.name);
    Reply r = call("GET", "/" + f.name);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "first " + f.name);
    EXPECT_EQ(r.header("Content-Type"), f.type);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.has("Content-Security-Policy"));
    write(ui_ / f.name, "second");
    EXPECT_EQ(call("GET", "/" + f.name).body, "second");
    // Only the page's own names: no other file of the folder, no other spelling.
    std::string upper = f.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(call("GET", "/" + upper).status, 404);
    EXPECT_EQ(call("GET", "/webui/" + f.name).status, 404);
    fs::remove(ui_ / f.name);
    EXPECT_FALSE(call("GET", "/" + f.name).answered);
  }
  write(ui_ / "other.js", "x");
  EXPECT_EQ(call("GET", "/other.js").status, 404);

  write(ui_ / "index.html", "second");
  EXPECT_EQ(call("GET", "/index.html").body, "second");
  fs::remove(ui_ / "index.html");
  EXPECT_FALSE(call("GET", "/").answered);
  // The server goes on serving.
  EXPECT_EQ(get("/api/ping").body, "{\"ok\": true}");
}

TEST_F(ApiTest, TokenCheckedRequestsAreActivityAndCancelAGoodbye) {
  App& app = start();
  clock_ = 2000.0;
  call("GET", "/");
  call("GET", "/favicon.svg");
  call("GET", "/app.js");
  call("GET", "/nothing");
  call("GET", "/api/jobs");  // no token
  EXPECT_EQ(last_seen(), 1000.0);

  EXPECT_EQ(post("/api/bye").body, "{\"ok\": true}");
  EXPECT_EQ(last_seen(), 2000.0);
  EXPECT_EQ(bye_at(), 2000.0);
  clock_ = 2010.0;
  Reply head = call("HEAD", with_token("/api/jobs"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get("/api/jobs").body.size()));
  EXPECT_EQ(bye_at(), 0.0);
  EXPECT_EQ(last_seen(), 2010.0);

  // With a goodbye and nothing running, the app may end once the grace has passed.
  post("/api/bye");
  clock_ = 2030.0;
  EXPECT_FALSE(app.should_exit());
  clock_ = 2030.5;
  EXPECT_TRUE(app.should_exit());
}

TEST_F(ApiTest, StateAndJobListCarryTheirKeysInOrder) {
  remote_ = true;
  App& app = start();
  const Json st = get("/api/state").json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : st.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "output", "preset", "formats",
                                            "split", "abut", "remove_bg", "workers", "watch",
                                            "phone", "remote"}));
  EXPECT_EQ(st["remote"], true);
  EXPECT_EQ(st["product"], "nimbalVector");

  put_job(JobStatus::held, root_ / "h.png");
  const Json jobs = get("/api/jobs").json();
  keys.clear();
  for (const auto& [k, v] : jobs.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"jobs", "output", "watch", "phone"}));
  EXPECT_EQ(jobs["output"], (root_ / "out").string());
  ASSERT_EQ(jobs["jobs"].size(), 1u);
  EXPECT_EQ(jobs["jobs"][0]["status"], "held");
  EXPECT_EQ(core::dumps(jobs["phone"]), "{\"on\": false, \"device\": \"\", \"pending\": \"\"}");
  (void)app;
}

TEST_F(ApiTest, QuitRepliesFirstThenEndsTheLoop) {
  start();
  std::atomic<bool> ended{false};
  // A second loop owner to watch: the fixture's thread ends when serve_forever returns.
  std::thread watcher([&] {
    thread_.join();
    ended = true;
  });
  Reply r = post("/api/quit");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\": true}");
  watcher.join();
  EXPECT_TRUE(ended);
  server_->server_close();
  server_.reset();
}

TEST_F(ApiTest, OldUploadsAreClearedAtStart) {
  const fs::path inbox = wa::INBOX();
  const double now = double(::time(nullptr));
  struct Case {
    const char* name;
    double age;
    bool stays;
  };
  for (Case c : {Case{"young.png", 86400.0 - 120.0, true}, Case{"old.png", 86400.0 + 120.0, false},
                 Case{"new.jpg", 0.0, true}}) {
    write(inbox / c.name, "x");
    const timespec ts[2] = {{time_t(now - c.age), 0}, {time_t(now - c.age), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (inbox / c.name).c_str(), ts, 0), 0);
  }
  fs::create_directories(inbox / "old-folder");
  const timespec ts[2] = {{time_t(now - 200000), 0}, {time_t(now - 200000), 0}};
  ::utimensat(AT_FDCWD, (inbox / "old-folder").c_str(), ts, 0);
  wa::_clean_inbox();
  EXPECT_TRUE(fs::exists(inbox / "young.png"));
  EXPECT_FALSE(fs::exists(inbox / "old.png"));
  EXPECT_TRUE(fs::exists(inbox / "new.jpg"));
  EXPECT_TRUE(fs::exists(inbox / "old-folder"));  // only files are deleted
  fs::remove_all(inbox);
  wa::_clean_inbox();  // a missing inbox is no error
}

}  // namespace
}  // namespace webapp_test
