// serve(): the instance file, the single-instance rule, the page URL and the one-use link the
// browser is opened on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "nimbal_common/localserver/server.hpp"
#include "support.hpp"

namespace {

using namespace lstest;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

ls::ServeOptions quick(std::ostream* out) {
  ls::ServeOptions o;
  o.watchdog_interval = 0.05;
  o.poll_interval = 0.05;
  o.browser_delay = 0.0;
  o.out = out;
  return o;
}

TEST(LocalServerServe, InstanceFileWhileServingAndGoneAfter) {
  TempDir d;
  const fs::path file = d.path() / "cfg" / "nimbalSVG" / "webapp.json";
  TestApp app;
  LockedOut out;
  int port = 0;
  std::string content;
  mode_t file_mode = 0, dir_mode = 0;
  auto o = quick(&out);
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) {
    port = s->port();
    content = read_file(file);
    file_mode = mode_of(file);
    dir_mode = mode_of(file.parent_path());
    app.exit_now = true;
  };
  EXPECT_EQ(ls::serve(&app, ls::handler_factory<TestHandler>(), file, false, 0, o), 0);
  ASSERT_NE(port, 0);
  EXPECT_EQ(content, "{\"port\": " + std::to_string(port) + ", \"token\": \"" + TOKEN +
                         "\", \"pid\": " + std::to_string(::getpid()) + "}");
  EXPECT_EQ(file_mode, 0600u);
  EXPECT_EQ(dir_mode, 0700u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(app.closed.load(), 1);
  EXPECT_EQ(out.str(), "http://127.0.0.1:" + std::to_string(port) + "/?k=" + TOKEN + "\n");
}

TEST(LocalServerServe, InstanceFileOfAnotherProcessStays) {
  TempDir d;
  const fs::path file = d.path() / "webapp.json";
  TestApp app;
  app.start = "/?hp=1";
  LockedOut out;
  auto o = quick(&out);
  int port = 0;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) {
    port = s->port();
    std::ofstream(file) << ls::instance_json(s->port(), "other", 1);
    app.exit_now = true;
  };
  ls::serve(&app, ls::handler_factory<TestHandler>(), file, false, 0, o);
  EXPECT_EQ(read_file(file), ls::instance_json(port, "other", 1));
  EXPECT_EQ(out.str(), "http://127.0.0.1:" + std::to_string(port) + "/?hp=1&k=" + TOKEN + "\n");
}

TEST(LocalServerServe, SecondStartFindsTheFirstAndBindsNothing) {
  TempDir d;
  const fs::path file = d.path() / "webapp.json";
  TestApp first;
  LockedOut out1;
  auto o = quick(&out1);
  std::promise<int> bound;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) { bound.set_value(s->port()); };
  std::thread t([&] { ls::serve(&first, ls::handler_factory<TestHandler>(), file, false, 0, o); });
  const int port = bound.get_future().get();

  EXPECT_EQ(ls::running_instance(file),
            "http://127.0.0.1:" + std::to_string(port) + "/?k=" + TOKEN);
  TestApp second;
  second.tok = std::string(32, 'z');
  LockedOut out2;
  auto o2 = quick(&out2);
  bool second_bound = false;
  o2.on_bound = [&](const std::shared_ptr<ls::Server>&) { second_bound = true; };
  EXPECT_EQ(ls::serve(&second, ls::handler_factory<TestHandler>(), file, false, 0, o2), 0);
  EXPECT_FALSE(second_bound);
  // No browser asked for: the running page's address is printed as a one-use link, never with
  // the session's token in it.
  const std::string handed = out2.str();
  EXPECT_EQ(handed.rfind("http://127.0.0.1:" + std::to_string(port) + "/?o=", 0), 0u) << handed;
  EXPECT_EQ(handed.find(TOKEN), std::string::npos);
  EXPECT_EQ(handed.back(), '\n');
  EXPECT_EQ(second.closed.load(), 0);

  // With the browser asked for, the start says it handed over. No opener is on the search path
  // here, so the page's address follows as the line to open by hand.
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", d.path().c_str(), 1);
  LockedOut out3;
  EXPECT_EQ(ls::serve(&second, ls::handler_factory<TestHandler>(), file, true, 0, quick(&out3)), 0);
  ::setenv("PATH", saved.c_str(), 1);
  const std::string said = out3.str();
  EXPECT_EQ(said.rfind(std::string(ls::HANDED_OVER) + "\nhttp://127.0.0.1:" + std::to_string(port) + "/", 0), 0u)
      << said;

  first.exit_now = true;
  t.join();
  EXPECT_EQ(first.closed.load(), 1);
  EXPECT_FALSE(fs::exists(file));
}

TEST(LocalServerServe, RunningInstanceRefusals) {
  TempDir d;
  RunningServer s;  // answers /api/ping with 200 for TOKEN only
  const std::string p = std::to_string(s.port());
  const std::string url = "http://127.0.0.1:" + p + "/?k=" + TOKEN;
  const struct {
    std::optional<std::string> content;
    std::optional<std::string> url;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"{\"port\": " + p + ", \"tok", std::nullopt},  // a write caught half-way
      {"[1, 2]", std::nullopt},
      {"{\"port\": " + p + ", \"token\": \"" + TOKEN + "\", \"pid\": 1}", url},
      {"{\"port\": \"" + p + "\", \"token\": \"" + TOKEN + "\"}", url},  // port as text
      {"{\"port\": " + p + ", \"token\": \"" + std::string(32, 'q') + "\"}", std::nullopt},  // 403
      {"{\"port\": " + p + "}", std::nullopt},
      {"{\"port\": \"x\", \"token\": \"" + TOKEN + "\"}", std::nullopt},
      {"{\"port\": 70000, \"token\": \"" + TOKEN + "\"}", std::nullopt},
      {"{\"port\": " + p + ", \"token\": \"a\\r\\nX-Evil: 1\"}", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path f = d.path() / ("i" + std::to_string(i++) + ".json");
    if (c.content) std::ofstream(f) << *c.content;
    EXPECT_EQ(ls::running_instance(f), c.url) << c.content.value_or("(no file)");
  }
}

TEST(LocalServerServe, AStaleInstanceFileIsTakenOver) {
  TempDir d;
  RunningServer other;  // answers the ping with 403: the token is another session's
  const fs::path file = d.path() / "webapp.json";
  std::ofstream(file) << ls::instance_json(other.port(), std::string(32, 'o'), 1);
  TestApp app;
  LockedOut out;
  auto o = quick(&out);
  int port = 0;
  std::string content;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) {
    port = s->port();
    content = read_file(file);
    app.exit_now = true;
  };
  ls::serve(&app, ls::handler_factory<TestHandler>(), file, false, 0, o);
  EXPECT_NE(port, other.port());
  EXPECT_EQ(content, ls::instance_json(port, TOKEN, ::getpid()));
}

// Another program now holds the port of a stale instance file and answers 200 to anything: the
// start does not take it for its instance, never sends it the old token, and serves itself.
TEST(LocalServerServe, AForeignServerOnTheOldPortIsNoInstance) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const int foreign = ntohs(a.sin_port);
  std::mutex mu;
  std::string heard;
  std::thread srv([&] {
    for (;;) {
      const int c = ::accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) {
        std::lock_guard<std::mutex> g(mu);
        heard.append(buf, static_cast<size_t>(n));
      }
      send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nX-Nimbal-Proof: x\r\n"
                  "Connection: close\r\n\r\n{\"ok\": true}");
      ::close(c);
    }
  });
  TempDir d;
  const fs::path file = d.path() / "webapp.json";
  const std::string old_token(32, 'o');
  std::ofstream(file) << ls::instance_json(foreign, old_token, 1);
  EXPECT_EQ(ls::running_instance(file), std::nullopt);
  TestApp app;
  LockedOut out;
  auto o = quick(&out);
  int port = 0;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) {
    port = s->port();
    app.exit_now = true;
  };
  ls::serve(&app, ls::handler_factory<TestHandler>(), file, false, 0, o);
  EXPECT_NE(port, 0);
  EXPECT_NE(port, foreign);
  ::shutdown(lfd, SHUT_RDWR);
  ::close(lfd);
  srv.join();
  std::lock_guard<std::mutex> g(mu);
  EXPECT_NE(heard.find("GET /api/ping"), std::string::npos);  // it was asked
  EXPECT_EQ(heard.find(old_token), std::string::npos);        // but never told the token
}

// The proof is the token's own: another token, another challenge, or no challenge gives none.
TEST(LocalServerServe, ThePingProofNeedsTheToken) {
  RunningServer s;
  const Reply r = request(s.port(), "GET", "/api/ping", {"X-Nimbal-Challenge: abc-_9"});
  EXPECT_EQ(r.body, "{\"ok\": true}");
  EXPECT_EQ(r.header("X-Nimbal-Proof"), ls::instance_proof(TOKEN, "abc-_9"));
  EXPECT_NE(ls::instance_proof(TOKEN, "abc-_8"), ls::instance_proof(TOKEN, "abc-_9"));
  EXPECT_NE(ls::instance_proof(std::string(32, 'q'), "abc-_9"), ls::instance_proof(TOKEN, "abc-_9"));
  EXPECT_EQ(request(s.port(), "GET", "/api/ping").header("X-Nimbal-Proof"), "");
  EXPECT_EQ(request(s.port(), "GET", "/api/ping", {"X-Nimbal-Challenge: a b"}).header("X-Nimbal-Proof"), "");
}

// A served app may hold as many files open as the hard limit allows, not the soft one.
TEST(LocalServerServe, TheOpenFilesLimitIsRaisedToTheHardOne) {
  rlimit l{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
  if (l.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
  l.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &l), 0);
  TempDir d;
  TestApp app;
  LockedOut out;
  auto o = quick(&out);
  o.on_bound = [&](const std::shared_ptr<ls::Server>&) { app.exit_now = true; };
  ls::serve(&app, ls::handler_factory<TestHandler>(), d.path() / "webapp.json", false, 0, o);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, l.rlim_max);
}

TEST(LocalServerServe, NoAppAndNoInstanceBindsNothing) {
  TempDir d;
  LockedOut out;
  auto o = quick(&out);
  bool bound = false;
  o.on_bound = [&](const std::shared_ptr<ls::Server>&) { bound = true; };
  EXPECT_EQ(ls::serve(nullptr, ls::handler_factory<TestHandler>(), d.path() / "w.json", true, 0, o), 0);
  EXPECT_FALSE(bound);
  EXPECT_FALSE(fs::exists(d.path() / "w.json"));
}

// The browser gets a one-use link, never the token; the link sends the page to "/?k=<token>"
// once.
TEST(LocalServerServe, BrowserOpensAOneUseLink) {
  TempDir d;
  EnvGuard env;
  const fs::path bin = d.path() / "bin";
  fs::create_directories(bin);
  const fs::path log = d.path() / "xdg-open.log";
  write_fake(bin, "xdg-open", log, 0);
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));

  const fs::path file = d.path() / "webapp.json";
  TestApp app;
  LockedOut out;
  auto o = quick(&out);
  std::promise<int> bound;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) { bound.set_value(s->port()); };
  std::thread t([&] { ls::serve(&app, ls::handler_factory<TestHandler>(), file, true, 0, o); });
  const int port = bound.get_future().get();

  ASSERT_TRUE(wait_for_file(log));
  std::string url = read_file(log);
  url.erase(url.find_last_not_of('\n') + 1);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(url.rfind(base + "/?o=", 0), 0u) << url;
  EXPECT_EQ(url.find(TOKEN), std::string::npos);
  EXPECT_EQ(out.str(), "");  // the browser was opened: nothing printed

  const std::string target = url.substr(base.size());
  Reply r = request(port, "GET", target);
  EXPECT_EQ(r.status, "HTTP/1.0 303 See Other");
  EXPECT_EQ(r.header("Location"), "/?k=" + TOKEN);
  EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  r = request(port, "GET", target);  // once only
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.body, "index");

  // A second start opens the running instance through a link made from the instance file.
  fs::remove(log);
  TestApp second;
  EXPECT_EQ(ls::serve(&second, ls::handler_factory<TestHandler>(), file, true, 0, o), 0);
  ASSERT_TRUE(wait_for_file(log));
  std::string url2 = read_file(log);
  url2.erase(url2.find_last_not_of('\n') + 1);
  ASSERT_EQ(url2.rfind(base + "/?o=", 0), 0u);
  r = request(port, "GET", url2.substr(base.size()));
  EXPECT_EQ(r.header("Location"), "/?k=" + TOKEN);

  app.exit_now = true;
  t.join();
}

TEST(LocalServerServe, WithoutABrowserProgramTheUrlIsPrinted) {
  TempDir d;
  EnvGuard env;
  env.set("PATH", (d.path() / "empty").string());
  TestApp app;
  LockedOut out;
  auto o = quick(&out);
  std::promise<int> bound;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) { bound.set_value(s->port()); };
  std::thread t([&] { ls::serve(&app, ls::handler_factory<TestHandler>(), d.path() / "w.json", true, 0, o); });
  const int port = bound.get_future().get();
  for (int i = 0; i < 6000 && out.str().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  app.exit_now = true;
  t.join();
  EXPECT_EQ(out.str(), "http://127.0.0.1:" + std::to_string(port) + "/?k=" + TOKEN + "\n");
}

}  // namespace

// An application that notes its end, and a route that holds its request until the test lets
// it go, then answers with the application's token.
struct HeldApp : TestApp {
  static inline std::atomic<int> ended{0};
  ~HeldApp() override { ended.fetch_add(1); }
};

struct Hold {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool in = false, go = false;
  static inline int ended_when_used = -1;  // HeldApp::ended when the held request used the app
};

class HoldHandler : public TestHandler {
 public:
  void do_GET() override {
    if (path() != "/hold") return TestHandler::do_GET();
    std::unique_lock<std::mutex> g(Hold::mu);
    Hold::in = true;
    Hold::cv.notify_all();
    Hold::cv.wait(g, [] { return Hold::go; });
    Hold::ended_when_used = HeldApp::ended.load();
    if (Hold::ended_when_used != 0) return;  // the object is gone: nothing of it may be read
    g.unlock();
    json({{"token", app()->token()}});
  }
};

TEST(LocalServerServe, ARequestOutlastingServeKeepsASharedAppAlive) {
  TempDir d;
  auto app = std::make_shared<HeldApp>();
  LockedOut out;
  auto o = quick(&out);
  std::promise<int> bound;
  o.on_bound = [&](const std::shared_ptr<ls::Server>& s) { bound.set_value(s->port()); };
  auto serving = std::async(std::launch::async, [&] {
    return ls::serve(app.get(), ls::handler_factory<HoldHandler>(), d.path() / "webapp.json",
                     false, 0, o);
  });
  const int port = bound.get_future().get();
  auto reply = std::async(std::launch::async, [port] {
    return parse_reply(round_trip(port, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1:" +
                                            std::to_string(port) + "\r\n\r\n"));
  });
  {
    std::unique_lock<std::mutex> g(Hold::mu);
    Hold::cv.wait(g, [] { return Hold::in; });
  }
  // The session ends while the request is held: serve gives it its 2 s and returns, and the
  // caller lets go of the application as a program's start does on its way out.
  app->exit_now = true;
  EXPECT_EQ(serving.get(), 0);
  EXPECT_EQ(app->closed.load(), 1);
  app.reset();
  EXPECT_EQ(HeldApp::ended.load(), 0);
  {
    std::lock_guard<std::mutex> g(Hold::mu);
    Hold::go = true;
  }
  Hold::cv.notify_all();
  const Reply r = reply.get();
  EXPECT_EQ(Hold::ended_when_used, 0);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.json()["token"], TOKEN);
  // The request was the last holder: the application ends with it rather than staying behind.
  for (int i = 0; i < 6000 && HeldApp::ended.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(HeldApp::ended.load(), 1);
}
