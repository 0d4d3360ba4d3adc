// The HTTP/1.0 core: reply framing and header order, the server's own error replies, the Host,
// Origin and token guards, bounded body reading and the time-outs of a connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "nimbal_common/platform/process.hpp"
#include "support.hpp"

namespace {

using namespace lstest;

const std::vector<std::string> SEND_HEADERS = {"Server", "Date", "Content-Type", "Content-Length",
                                               "Cache-Control", "X-Content-Type-Options",
                                               "Referrer-Policy"};

TEST(LocalServerHttp, UnknownPathRepliesInTheFixedHeaderOrder) {
  RunningServer s;
  Reply r = request(s.port(), "GET", "/nope");
  EXPECT_EQ(r.status, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(r.names(), SEND_HEADERS);
  EXPECT_EQ(r.header("Server"), "nimbal");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"Tidak ada.\"}");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Date").size(), 29u);  // "Sat, 26 Dec 2026 23:33:48 GMT"
  EXPECT_EQ(r.header("Date").substr(25), " GMT");
}

TEST(LocalServerHttp, HeadGivesTheGetHeadersWithoutBody) {
  RunningServer s;
  Reply get = request(s.port(), "GET", "/nope");
  Reply head = request(s.port(), "HEAD", "/nope");
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.names(), get.names());
  EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
  EXPECT_EQ(head.body, "");
}

TEST(LocalServerHttp, ServerOwnErrors) {
  RunningServer s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  std::string hundred = "GET /x HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) hundred += "X-H" + std::to_string(i) + ": v\r\n";
  const struct {
    std::string request;
    std::string status;
  } cases[] = {
      {"PUT /x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 501 Not Implemented"},
      {"DELETE /x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 501 Not Implemented"},
      {"GET /x HTTP/9.9\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {"G@T /x HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {"GET /x HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      // Two different lengths, in any spelling of the name: where the body ends is unclear.
      {"POST /body HTTP/1.1\r\n" + host + "Content-Length: 5\r\ncontent-length: 6\r\n\r\nhello!",
       "HTTP/1.0 400 Bad Request"},
      {"POST /body HTTP/1.1\r\n" + host + "Content-Length: 6\r\nX-A: b\r\nContent-Length: 5\r\n\r\nhello!",
       "HTTP/1.0 400 Bad Request"},
      {"POST /body HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: \r\n\r\nhello",
       "HTTP/1.0 400 Bad Request"},
      {"GET /" + std::string(65600, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.0 414 Request-URI Too Long"},
      {"GET /x HTTP/1.1\r\nX-Long: " + std::string(65600, 'a') + "\r\n\r\n",
       "HTTP/1.0 431 Request Header Fields Too Large"},
      {many + "\r\n", "HTTP/1.0 431 Request Header Fields Too Large"},
      // What reaches the handler (which answers the unknown path): 100 header lines, bare line
      // feeds, raw UTF-8 in the target and in values, a folded header line.
      {hundred + "\r\n", "HTTP/1.0 404 Not Found"},
      {"GET /x HTTP/1.1\nHost: a\n\n", "HTTP/1.0 404 Not Found"},
      {"GET /caf\xC3\xA9 HTTP/1.1\r\nX-A: caf\xC3\xA9\t\r\n" + host + "\r\n", "HTTP/1.0 404 Not Found"},
      {"GET /x HTTP/1.0\r\nX-A: one\r\n two\r\n\r\n", "HTTP/1.0 404 Not Found"},
  };
  for (const auto& c : cases) {
    Reply r = parse_reply(round_trip(s.port(), c.request));
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 40);
    if (c.status.find("404") == std::string::npos) {
      EXPECT_EQ(r.header("Connection"), "close");
    }
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
}

TEST(LocalServerHttp, NothingSentNothingAnswered) {
  RunningServer s;
  EXPECT_EQ(round_trip(s.port(), ""), "");
  EXPECT_EQ(round_trip(s.port(), "\r\n"), "");
}

TEST(LocalServerHttp, HostGuard) {
  RunningServer s;
  const std::string p = std::to_string(s.port());
  const struct {
    std::optional<std::string> host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:" + p, true},  {"localhost:" + p, true},   {"LOCALHOST:" + p, true},
      {"LocalHost:" + p, true},  {"localhost", false},        {"127.0.0.1", false},
      {"localhost:1", false},    {"[::1]:" + p, false},       {std::nullopt, false},
      {"", false},               {"evil.example:" + p, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> h;
    if (c.host) h.push_back("Host: " + *c.host);
    Reply r = request(s.port(), "GET", "/guards", h, "", false);
    EXPECT_EQ(r.json()["host"], c.ok) << c.host.value_or("(absent)");
  }
}

TEST(LocalServerHttp, OriginGuard) {
  RunningServer s;
  const std::string p = std::to_string(s.port());
  const struct {
    std::optional<std::string> origin;
    bool ok;
  } cases[] = {
      {std::nullopt, true},
      {"", true},
      {"http://localhost:" + p, true},
      {"http://127.0.0.1:" + p, true},
      {"http://LOCALHOST:" + p, false},
      {"http://localhost:" + p + "/", false},
      {"null", false},
      {"https://localhost:" + p, false},
      {"http://localhost:1", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> h;
    if (c.origin) h.push_back("Origin: " + *c.origin);
    Reply r = request(s.port(), "GET", "/guards", h);
    EXPECT_EQ(r.json()["origin"], c.ok) << c.origin.value_or("(absent)");
  }
}

TEST(LocalServerHttp, TokenGuard) {
  RunningServer s;
  const std::string wrong = std::string(TOKEN).replace(0, 1, "B");
  const struct {
    std::optional<std::string> header;
    std::string query;
    bool ok;
  } cases[] = {
      {TOKEN, "", true},
      {TOKEN, "?k=" + wrong, true},     // the header decides
      {wrong, "?k=" + TOKEN, false},    // a wrong header is not made good by k
      {"", "?k=" + TOKEN, true},        // an empty header falls back to k
      {std::nullopt, "?k=" + TOKEN, true},
      {std::nullopt, "?k=" + TOKEN + "&k=" + wrong, true},  // the first k counts
      {std::nullopt, "?k=" + wrong + "&k=" + TOKEN, false},
      {std::nullopt, "", false},
      {std::nullopt, "?k=" + TOKEN.substr(0, 31), false},
      {std::nullopt, "?k=" + TOKEN + "x", false},
      {std::nullopt, "?k=%C3%A9" + TOKEN.substr(2), false},  // non-ASCII never matches
  };
  for (const auto& c : cases) {
    std::vector<std::string> h;
    if (c.header) h.push_back("X-Nimbal-Token: " + *c.header);
    Reply r = request(s.port(), "GET", "/guards" + c.query, h);
    EXPECT_EQ(r.json()["token"], c.ok) << c.header.value_or("(absent)") << " " << c.query;
  }
}

TEST(LocalServerHttp, BodyLengthRules) {
  RunningServer s;
  const struct {
    std::vector<std::string> headers;
    std::string body;
    long long limit;
    std::optional<std::string> got;
  } cases[] = {
      {{}, "", 10, ""},                                       // absent: 0 bytes, read
      {{"Content-Length: 0"}, "", 10, ""},
      {{"Content-Length: "}, "", 10, ""},                     // empty counts as 0
      {{"Content-Length: 5"}, "hello", 10, "hello"},
      {{"Content-Length: 10"}, "0123456789", 10, "0123456789"},  // the limit is inclusive
      {{"Content-Length: 11"}, "0123456789a", 10, std::nullopt},
      {{"Content-Length: +5"}, "hello", 10, "hello"},
      {{"Content-Length: 1_0"}, "0123456789", 10, "0123456789"},
      {{"Content-Length: 5 5"}, "hello", 10, std::nullopt},
      {{"Content-Length: 5", "Content-Length: 5"}, "hello", 10, "hello"},  // the same twice
      {{"Content-Length: 0x5"}, "hello", 10, std::nullopt},
      {{"Content-Length: abc"}, "abc", 10, std::nullopt},
      {{"Content-Length: -1"}, "x", 10, std::nullopt},
      {{"Content-Length: 99999999999999999999999"}, "x", 10, std::nullopt},
      {{"Transfer-Encoding: chunked"}, "5\r\nhello\r\n0\r\n\r\n", 1000, std::nullopt},
      {{"Transfer-Encoding: chunked", "Content-Length: 5"}, "hello", 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    Reply r = request(s.port(), "POST", "/body?limit=" + std::to_string(c.limit), c.headers, c.body);
    ASSERT_EQ(r.status, "HTTP/1.0 200 OK");
    core::Json j = r.json();
    const std::string label = c.headers.empty() ? "(none)" : c.headers[0];
    if (c.got) {
      EXPECT_EQ(j["got"], *c.got) << label;
      EXPECT_EQ(j["read"], true) << label;
    } else {
      EXPECT_TRUE(j["got"].is_null()) << label;
      EXPECT_EQ(j["read"], false) << label;  // nothing was read
    }
  }
}

TEST(LocalServerHttp, ErrorRepliesDrainOnlyUnreadPostBodies) {
  RunningServer s;
  const struct {
    std::string method;
    std::string length;
    int read;
  } cases[] = {
      {"POST", "204800", 1},    // drained, so the client gets the reply, not a reset
      {"POST", "62914561", 0},  // over max_body: left unread, the reply still goes out
      {"POST", "abc", 0},
      {"GET", "5", 0},          // a GET's body is never read
  };
  for (const auto& c : cases) {
    TestHandler::fail_read = -1;
    const std::string body = c.length == "204800" ? std::string(204800, 'x') : "hello";
    Reply r = request(s.port(), c.method, "/fail", {"Content-Length: " + c.length}, body);
    EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden") << c.method << " " << c.length;
    EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"Sesi tidak dikenal.\"}");
    EXPECT_EQ(TestHandler::fail_read.load(), c.read) << c.method << " " << c.length;
  }
}

TEST(LocalServerHttp, StalledClientsAreCut) {
  ls::ServerLimits lim;
  lim.head_timeout = 0.5;
  lim.body_timeout = 0.5;
  RunningServer s(lim);
  // Mid request line: closed without a reply once the head time-out has passed.
  int fd = connect_to(s.port());
  send_all(fd, "GET /guards HT");
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  // A head that trickles in slower than the time-out allows is cut as well.
  fd = connect_to(s.port());
  send_all(fd, "GET /guards HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send_all(fd, "X-A: 1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send_all(fd, "X-B: 1\r\n");
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  // A body that stops after 3 of 10 bytes: the handler goes on with what came.
  fd = connect_to(s.port());
  send_all(fd, "POST /body?limit=100 HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  Reply r = parse_reply(read_all(fd));
  ::close(fd);
  EXPECT_EQ(r.json()["got"], "abc");
}

TEST(LocalServerHttp, JsonBodyThroughTheHandler) {
  RunningServer s;
  Reply r = request(s.port(), "POST", "/json", {"Content-Length: 16"}, "{\"a\": 1, \"a\": 2}");
  EXPECT_EQ(r.body, "{\"a\": 2}");
  r = request(s.port(), "POST", "/json", {"Content-Length: 99999"}, "{}");
  EXPECT_EQ(r.body, "{}");  // over the 64 KiB default: absent, read as {}
  r = request(s.port(), "POST", "/json", {"Content-Length: 3"}, "\xC3\xA9!");
  EXPECT_EQ(r.body, "{}");
}

TEST(LocalServerHttp, ManyClientsAtOnceAndNoThreadLeft) {
  RunningServer s;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 40; ++i)
    clients.emplace_back([&] {
      Reply r = request(s.port(), "GET", "/api/ping", {"X-Nimbal-Token: " + TOKEN});
      if (r.status == "HTTP/1.0 200 OK") ok.fetch_add(1);
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_TRUE(s.server->wait_idle(60));  // a safety limit only
}

// A real HTTP/1.1 client against the HTTP/1.0 server: headers, a query token and a body large
// enough that curl first asks "Expect: 100-continue" (which an HTTP/1.0 server never answers).
TEST(LocalServerHttp, CurlTalksToIt) {
  auto curl = nimbal_common::platform::find_program("curl");
  if (!curl) GTEST_SKIP() << "no curl";
  RunningServer s;
  TempDir d;
  const fs::path big = d.path() / "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(3 << 20, 'z');
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port());
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {curl->string(), "-s", "--max-time", "60"});
    return nimbal_common::platform::run_capture(args).out;
  };
  EXPECT_EQ(run({base + "/api/ping?k=" + TOKEN}), "{\"ok\": true}");
  EXPECT_EQ(run({"-H", "X-Nimbal-Token: " + TOKEN, base + "/api/ping"}), "{\"ok\": true}");
  EXPECT_EQ(run({"-o", "/dev/null", "-w", "%{http_code}", base + "/api/ping"}), "403");
  const std::string got = run({"--data-binary", "@" + big.string(), base + "/body?limit=99999999"});
  core::Json j = core::loads(got);
  EXPECT_EQ(j["got"].get<std::string>().size(), size_t{3} << 20);
  EXPECT_EQ(run({"-I", "-s", "-o", "/dev/null", "-w", "%{http_code} %{content_type}", base + "/x"}),
            "404 application/json; charset=utf-8");
}

}  // namespace

namespace {

// A connection to 127.0.0.1:port from the loopback address `from` (all of 127/8 is loopback).
int connect_from(const char* from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Polls `done` every 10 ms for at most `seconds`; true once it holds.
bool wait_until(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The reply to a ping with the token on `fd` ("" when the server closed it unanswered).
std::string ping_on(int fd) {
  send_all(fd, "GET /api/ping HTTP/1.0\r\nX-Nimbal-Token: " + TOKEN + "\r\n\r\n");
  const std::string status = parse_reply(read_all(fd)).status;
  ::close(fd);
  return status;
}

}  // namespace

// Idle connections of strangers cannot crowd out a trusted client: one address holds only a few,
// all strangers together leave the reserved room, and a stranger that sends nothing is let go
// after its short head time-out, not the long one.
TEST(LocalServerLimits, StrangersCannotCrowdOutATrustedClient) {
  ls::ServerLimits limits;
  limits.head_timeout = 600;
  limits.max_connections = 6;
  limits.per_address = 2;
  limits.reserved = 2;
  limits.stranger_head_timeout = 0.5;
  RunningServer s(limits);
  s.server->trust_address("127.0.0.1");
  const auto served = [&] { return s.server->active_connections(); };
  std::vector<int> idle;
  // Two from 127.0.0.2 are held; its third is closed unanswered.
  for (int i = 0; i < 2; ++i) idle.push_back(connect_from("127.0.0.2", s.port()));
  ASSERT_TRUE(wait_until([&] { return served() == 2; }, 20));
  EXPECT_EQ(ping_on(connect_from("127.0.0.2", s.port())), "");
  // Two more from 127.0.0.3 fill the strangers' room: 127.0.0.4 is refused, the trusted client
  // is still served.
  for (int i = 0; i < 2; ++i) idle.push_back(connect_from("127.0.0.3", s.port()));
  ASSERT_TRUE(wait_until([&] { return served() == 4; }, 20));
  EXPECT_EQ(ping_on(connect_from("127.0.0.4", s.port())), "");
  EXPECT_EQ(ping_on(connect_to(s.port())), "HTTP/1.0 200 OK");
  // The idle strangers are let go by the server after their short head time-out (the long one
  // would hold them for ten minutes).
  EXPECT_TRUE(wait_until([&] { return served() == 0; }, 20));
  for (int fd : idle) ::close(fd);
  // With room again, a stranger is served.
  EXPECT_EQ(ping_on(connect_from("127.0.0.4", s.port())), "HTTP/1.0 200 OK");
}
