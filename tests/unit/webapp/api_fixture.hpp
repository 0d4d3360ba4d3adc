#pragma once
// The web API on 127.0.0.1: a real local server with the web app's Handler over the test's own
// App, page files the test writes, an editor that records its calls, and a raw HTTP client
// that sends exactly the bytes a test gives (so that Host, Origin and lengths are the test's).
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../raw_socket.hpp"
#include "fixture.hpp"
#include "core/errors.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"
#include "vexel_svg/webapp/handler.hpp"

namespace webapp_test {

namespace ls = nimbal_common::localserver;
namespace wa = vexel_svg::webapp;

struct Reply {
  bool answered = false;  // a status line came back
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Json json() const { return core::loads(body); }
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  bool has(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

// Sends `raw` to 127.0.0.1:port and reads until the server closes the connection; with
// `end_sending` the client's side is shut for sending once `raw` is out (a client gone away).
inline Reply send_raw(int port, const std::string& raw, bool end_sending = false) {
  Reply r;
  const int fd = raw_socket::connect_to(port);
  if (fd < 0) return r;
  raw_socket::send_all(fd, raw);
  if (end_sending) ::shutdown(fd, SHUT_WR);
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t end = in.find("\r\n\r\n");
  if (in.rfind("HTTP/", 0) != 0 || end == std::string::npos) return r;
  r.answered = true;
  r.status = std::stoi(in.substr(in.find(' ') + 1, 3));
  size_t pos = in.find("\r\n") + 2;
  while (pos < end) {
    const size_t eol = in.find("\r\n", pos);
    const std::string line = in.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = eol + 2;
  }
  r.body = in.substr(end + 4);
  return r;
}

// Programs of the test's own in front of PATH (restored when it ends). Each writes lines to
// one log file in its folder.
class FakeBin {
 public:
  explicit FakeBin(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    const char* old = ::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~FakeBin() { ::setenv("PATH", old_.c_str(), 1); }
  // A program `name` that runs the shell text `body` (with $LOG naming the log file).
  void script(const std::string& name, const std::string& body) {
    std::ofstream(dir_ / name) << "#!/bin/sh\nLOG='" << log_path().string() << "'\nD='"
                               << dir_.string() << "'\n" << body << "\n";
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }
  // A program that only logs "<name> <arguments>".
  void logging(const std::string& name) { script(name, "echo \"" + name + " $*\" >>\"$LOG\""); }
  fs::path log_path() const { return dir_ / "log.txt"; }
  std::string log() const {
    std::ifstream in(log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string old_;
};

// What the installed editor was asked, and what it answers.
struct FakeEditor {
  std::mutex mu;
  std::vector<Json> calls;  // [name, args...] in call order
  Json colours = Json::array({Json{{"fill", "#112233"}, {"paths", 2}}});
  int written = 1;
  // When set, every call raises ValueError with this text ("os:" first: an OSError; "rt:"
  // first: a RuntimeError, which no route expects).
  std::string fail;
  Json reshape_reply = Json{{"ok", true}, {"items", Json::object()}};
  Json similar = Json::object();
  // Called inside recolor (with the lock of this object released), for overlap checks.
  std::function<void()> in_recolor;

  void record(Json call) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(std::move(call));
    if (fail.rfind("os:", 0) == 0) throw core::OSError(fail.substr(3));
    if (fail.rfind("rt:", 0) == 0) throw core::RuntimeError(fail.substr(3));
    if (!fail.empty()) throw core::ValueError(fail);
  }
  wa::EditorCalls calls_for() {
    wa::EditorCalls c;
    c.open_svg = [this](const fs::path& p) {
      record(Json::array({"open_svg", p.string()}));
      return Json{{"ok", true}, {"w", 10}, {"svg", p.string()}};
    };
    c.colours = [this](const fs::path& p) {
      record(Json::array({"colours", p.string()}));
      std::lock_guard<std::mutex> g(mu);
      return colours;
    };
    c.recolor = [this](const fs::path& p, const Json& m) {
      record(Json::array({"recolor", p.string(), m}));
      if (in_recolor) in_recolor();
      return written;
    };
    c.similar_map = [this](const fs::path& p, double de) {
      record(Json::array({"similar_map", p.string(), de}));
      return similar;
    };
    c.reshape_op = [this](const std::string& op, int level, const Json& items, double w,
                          double h, const Json& axis, const Json& fills) {
      record(Json::array({"reshape_op", op, level, items, w, h, axis, fills}));
      return reshape_reply;
    };
    return c;
  }
};

// The handler under test: page files from the test's folder, `remote` as the test says.
struct TestHandler : wa::Handler {
  fs::path ui;
  bool far = false;
  fs::path ui_dir() const override { return ui; }
  bool remote() const override { return far; }
};

class ApiTest : public WebappTest {
 protected:
  void SetUp() override {
    WebappTest::SetUp();
    ui_ = root_ / "webui";
    write(ui_ / "index.html", "<!doctype html><p>page</p>");
    write(ui_ / "favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    wa::set_editor(editor_.calls_for());
  }
  void TearDown() override {
    stop();
    wa::set_editor({});
    WebappTest::TearDown();
  }

  // Makes the App (one worker unless `cfg` says otherwise) and starts its server.
  App& start(AppConfig cfg = {}) {
    if (!cfg.workers) cfg.workers = 1;
    App& app = make_app(std::move(cfg));
    app.change_settings([&](Settings& s) { s.output = root_ / "out"; });
    server_ = ls::make_server(&app, [this] {
      auto h = std::make_unique<TestHandler>();
      h->ui = ui_;
      h->far = remote_;
      return std::unique_ptr<ls::BaseHandler>(std::move(h));
    });
    thread_ = std::thread([s = server_] { s->serve_forever(0.05); });
    port_ = server_->port();
    return app;
  }
  void stop() {
    if (!server_) return;
    server_->shutdown();
    server_->server_close();
    thread_.join();
    server_.reset();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string with_token(std::string target) const {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "k=" + app_->token();
  }
  // One request; `headers` come after Host (which they may replace by giving "Host" first).
  Reply call(const std::string& method, const std::string& target, const std::string& body = "",
             std::vector<std::pair<std::string, std::string>> headers = {},
             bool length = true) {
    std::string raw = method + " " + target + " HTTP/1.1\r\n";
    bool own_host = !headers.empty() && headers.front().first == "Host";
    if (!own_host) raw += "Host: " + host() + "\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    if (length && (method == "POST" || !body.empty()))
      raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    return send_raw(port_, raw);
  }
  Reply get(const std::string& target) { return call("GET", with_token(target)); }
  Reply post(const std::string& target, const std::string& body = "") {
    return call("POST", with_token(target), body);
  }

  // A job put into the list with the given status (no conversion runs for it).
  std::string put_job(JobStatus status, const fs::path& src, const fs::path& dst = {},
                      bool uploaded = false) {
    const std::string id =
        app_->add(src, src.filename().string(), "icon", uploaded, std::nullopt, true).id;
    edit_job(id, [&](WebJob& job) {
      job.status = status;
      if (!dst.empty()) job.dst = dst.string();
    });
    return id;
  }

  fs::path ui_;
  FakeEditor editor_;
  bool remote_ = false;
  int port_ = 0;
  std::shared_ptr<ls::Server> server_;
  std::thread thread_;
};

}  // namespace webapp_test
