#pragma once
// The web API for fuzz targets: the real local server and the web app's Handler over an App in
// a temporary home, with conversion off (the worker pool refuses every job), no dialog or
// file-manager program reachable and the whole process in a network of its own; one
// connection's bytes go in through a socket pair, and the reply comes out checked.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "check.hpp"
#include "core/pool.hpp"
#include "isolation.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "vexel_svg/webapp/app.hpp"
#include "vexel_svg/webapp/handler.hpp"

namespace fuzzing::web {

namespace fs = std::filesystem;
namespace ls = nimbal_common::localserver;
namespace wa = vexel_svg::webapp;

// The session token and port are fixed so that the dictionary and the seeds can hold them.
const std::string TOKEN = "fuzzTOKENfuzzTOKENfuzzTOKENfu-_0";
constexpr int PORT = 8765;

struct FuzzApp : wa::App {
  using wa::App::App;
  std::string token() const override { return TOKEN; }
};

struct FuzzHandler : wa::Handler {
  fs::path ui;
  fs::path ui_dir() const override { return ui; }
};

struct World {
  fs::path root;
  std::unique_ptr<FuzzApp> app;
  std::shared_ptr<ls::Server> server;
};

inline void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Made once and never destroyed (`setup` runs once the App and its server stand): threads that requests start may outlive any one input.
inline World& world(const std::function<void(World&)>& setup = {}) {
  static World* w = [&] {
    fuzzing::own_network();
    auto* w = new World;
    std::string tmpl = (fs::temp_directory_path() / "nimbal-fuzz-http-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fuzzing::fail("no temporary folder");
    w->root = tmpl;
    for (const char* name : {"HOME", "APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_DATA_HOME"}) {
      const fs::path p = w->root / name;
      fs::create_directories(p);
      ::setenv(name, p.c_str(), 1);
    }
    fs::create_directories(w->root / "bin");
    ::setenv("PATH", (w->root / "bin").c_str(), 1);  // no dialog, opener or file manager
    write(w->root / "webui" / "index.html", "<!doctype html><p>page</p>");
    write(w->root / "webui" / "favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    wa::AppConfig cfg;
    cfg.workers = 1;
    cfg.idle_exit = 1e9;
    cfg.make_pool = [](int) -> std::unique_ptr<core::Pool> {
      throw core::BrokenPool("conversion is off while fuzzing");
    };
    w->app = std::make_unique<FuzzApp>(std::move(cfg));
    w->app->change_settings([&](wa::Settings& s) { s.output = w->root / "out"; });
    const fs::path ui = w->root / "webui";
    w->server = ls::Server::bind(
        "127.0.0.1", PORT,
        [ui] {
          auto h = std::make_unique<FuzzHandler>();
          h->ui = ui;
          return std::unique_ptr<ls::BaseHandler>(std::move(h));
        },
        w->app.get(), ls::AddressReuse::reuse);
    // Everything is sent at once and the sending side closed, so no wait is ever long; a
    // stalled read would only be the server's own fault.
    w->server->limits.head_timeout = 5;
    w->server->limits.body_timeout = 5;
    if (setup) setup(*w);
    return w;
  }();
  return *w;
}

// The bytes the server sends back on a connection that carries `request` and is then closed
// for sending.
inline std::string exchange(const std::string& request) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzzing::fail("no socket pair");
  std::thread served([fd = fds[1]] { world().server->serve_socket(fd); });
  std::thread sender([&] {
    for (std::size_t done = 0; done < request.size();) {
      ssize_t n = ::send(fds[0], request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the server closed early: its reply is still read
      done += std::size_t(n);
    }
    ::shutdown(fds[0], SHUT_WR);
  });
  std::string reply;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fds[0], buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, std::size_t(n));
  }
  sender.join();
  served.join();
  ::close(fds[0]);
  return reply;
}

// Checks one reply; returns its status (0: the connection closed without one).
inline int check_reply(const std::string& reply, bool head) {
  if (reply.empty()) return 0;
  FUZZ_CHECK(reply.rfind("HTTP/1.0 ", 0) == 0, "a reply that is not HTTP/1.0: " + reply.substr(0, 80));
  const std::size_t end = reply.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos, "a reply without the end of its head");
  static const std::set<std::string> statuses{"200", "303", "400", "403", "404", "413",
                                              "414", "415", "431", "501"};
  const std::string status = reply.substr(9, 3);
  FUZZ_CHECK(statuses.count(status) && reply[12] == ' ', "a status outside the API's set: " + status);
  // The Content-Length header (exactly one), and the body after the head.
  std::size_t length = 0;
  int lengths = 0;
  for (std::size_t pos = reply.find("\r\n") + 2; pos < end;) {
    const std::size_t eol = reply.find("\r\n", pos);
    const std::string line = reply.substr(pos, eol - pos);
    if (line.rfind("Content-Length: ", 0) == 0) {
      ++lengths;
      length = std::stoul(line.substr(16));
    }
    pos = eol + 2;
  }
  FUZZ_CHECK(lengths == 1, "a reply with " + std::to_string(lengths) + " Content-Length headers");
  const std::size_t body = reply.size() - end - 4;
  if (head && body == 0) return std::stoi(status);
  FUZZ_CHECK(body == length, "a Content-Length of " + std::to_string(length) + " for " +
                                 std::to_string(body) + " bytes after the head (a second reply?)");
  return std::stoi(status);
}

const std::string PING = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(PORT) +
                         "\r\nX-Nimbal-Token: " + TOKEN + "\r\n\r\n";

}  // namespace fuzzing::web
