#pragma once
// Helpers of the local-server tests: a small application object and handler, a raw HTTP client
// on 127.0.0.1, temporary folders and environment changes that undo themselves.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../raw_socket.hpp"
#include "core/json.hpp"
#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/server.hpp"

namespace lstest {

namespace fs = std::filesystem;
namespace ls = nimbal_common::localserver;

inline const std::string TOKEN = "AAAAbbbbCCCCddddEEEEffffGGGGhh-_";

class TestApp : public ls::ServedApp {
 public:
  std::string tok = TOKEN;
  std::optional<std::string> start;
  std::atomic<bool> exit_now{false};
  std::atomic<int> closed{0};
  std::string token() const override { return tok; }
  std::optional<std::string> start_page() const override { return start; }
  bool should_exit() override { return exit_now.load(); }
  void close() override { closed.fetch_add(1); }
};

// Routes of the test handler:
//   GET  /api/ping      with a challenge: answer_instance_ping; else 200 with the right token,
//                       else 403
//   GET  / , /index.html  a valid one-use link: 303; else 200 "index"
//   GET  /guards        {"host": host_ok, "origin": origin_ok, "token": token_ok(query)}
//   POST /body?limit=N  {"got": bytes or null, "read": body_read()}
//   POST /json          the json_body() object
//   GET, POST /fail     error(403, "Sesi tidak dikenal."), noting body_read() afterwards
//   anything else       error(404, "Tidak ada.")
class TestHandler : public ls::BaseHandler {
 public:
  // Whether the body counted as read after the last error of /fail (1) or not (0).
  static inline std::atomic<int> fail_read{-1};
  void do_GET() override {
    const auto q = ls::parse_query(ls::target_query(path()));
    const std::string p(ls::target_path(path()));
    if (p == "/api/ping") {
      if (answer_instance_ping()) {
      } else if (token_ok(q)) {
        json({{"ok", true}});
      } else {
        error(403, "Sesi tidak dikenal.");
      }
    } else if (p == "/" || p == "/index.html") {
      if (!open_link_redirect(q)) send(200, "index", "text/html; charset=utf-8");
    } else if (p == "/guards") {
      json({{"host", host_ok()}, {"origin", origin_ok()}, {"token", token_ok(q)}});
    } else if (p == "/fail") {
      error(403, "Sesi tidak dikenal.");
      fail_read = body_read() ? 1 : 0;
    } else {
      error(404, "Tidak ada.");
    }
  }
  void do_POST() override {
    const auto q = ls::parse_query(ls::target_query(path()));
    const std::string p(ls::target_path(path()));
    if (p == "/body") {
      auto b = read_body(std::stoll(q.at("limit").front()));
      core::Json j = core::Json::object();
      j["got"] = b ? core::Json(*b) : core::Json(nullptr);
      j["read"] = body_read();
      json(j);
    } else if (p == "/json") {
      json(json_body());
    } else if (p == "/fail") {
      error(403, "Sesi tidak dikenal.");
      fail_read = body_read() ? 1 : 0;
    } else {
      error(404, "Tidak ada.");
    }
  }
};

// A server of TestHandler on 127.0.0.1 serving on a thread until the object ends.
struct RunningServer {
  TestApp app;
  std::shared_ptr<ls::Server> server;
  std::thread loop;
  explicit RunningServer(ls::ServerLimits limits = {}) {
    server = ls::make_server<TestHandler>(&app);
    server->limits = limits;
    loop = std::thread([s = server] { s->serve_forever(0.05); });
  }
  ~RunningServer() {
    server->shutdown();
    loop.join();
    server->server_close();
  }
  int port() const { return server->port(); }
};

using raw_socket::connect_to;
using raw_socket::send_all;

// Everything the server sends until it closes (a safety limit of 60 s keeps a broken server
// from hanging the test run; no test depends on how long it takes).
inline std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string round_trip(int port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "";
  send_all(fd, request);
  ::shutdown(fd, SHUT_WR);  // all is sent: the server sees the end instead of waiting
  std::string r = read_all(fd);
  ::close(fd);
  return r;
}

struct Reply {
  std::string status;                                       // the status line
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& h : headers) n.push_back(h.first);
    return n;
  }
  core::Json json() const { return core::loads(body); }
};

inline Reply parse_reply(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r.status = line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(": ");
    if (c != std::string::npos) r.headers.emplace_back(line.substr(0, c), line.substr(c + 2));
  }
  return r;
}

inline Reply request(int port, const std::string& method, const std::string& target,
                     const std::vector<std::string>& header_lines = {},
                     const std::string& body = "", bool default_host = true) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (default_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : header_lines) req += h + "\r\n";
  req += "\r\n" + body;
  return parse_reply(round_trip(port, req));
}

// An output stream that threads may write while the test reads it.
class LockedOut : public std::ostream {
 public:
  LockedOut() : std::ostream(&buf_) {}
  std::string str() {
    std::lock_guard<std::mutex> g(buf_.mu);
    return buf_.text;
  }

 private:
  struct Buf : std::streambuf {
    std::mutex mu;
    std::string text;
    int overflow(int c) override {
      std::lock_guard<std::mutex> g(mu);
      if (c != EOF) text += static_cast<char>(c);
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> g(mu);
      text.append(s, static_cast<size_t>(n));
      return n;
    }
  } buf_;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("nimbal-ls-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) environment variables for one scope.
class EnvGuard {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fake program: a shell script that writes each argument on a line of `log`, prints `out`
// (and `err` on standard error) and exits with `code`.
inline void write_fake(const fs::path& dir, const std::string& name, const fs::path& log,
                       int code, const std::string& out = "", const std::string& err = "") {
  const fs::path p = dir / name;
  std::ofstream f(p);
  f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.string() << ".tmp'\n"
    << "/bin/mv '" << log.string() << ".tmp' '" << log.string() << "'\n";
  if (!out.empty()) f << "printf '%s' '" << out << "'\n";
  if (!err.empty()) f << "printf '%s' '" << err << "' >&2\n";
  f << "exit " << code << "\n";
  f.close();
  fs::permissions(p, fs::perms::owner_all);
}

// Waits for a file that a detached child writes (60 s safety limit, see read_all).
inline bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace lstest
