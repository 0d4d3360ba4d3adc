// The phone server on 127.0.0.1 over a test handler that answers 200: the access gate, the PIN
// pages, the redirects and cookie, the port search on real sockets and the connection cap.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "fixtures.hpp"
#include "http_client.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "nimbal_common/phone/gate.hpp"
#include "nimbal_common/phone/pages.hpp"

using namespace phone_test;
namespace phone = nimbal_common::phone;
namespace ls = nimbal_common::localserver;

namespace {

// A listening socket that holds a port, as another program would.
struct Holder {
  int fd = -1, port = 0;
  explicit Holder(int want) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(want));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Holder() { release(); }
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool ok() const { return fd >= 0; }
};

struct Phone {
  TempDir dir;
  World world;
  TestApp app;
  std::unique_ptr<PhoneLink> link;
  int port = 0;
  explicit Phone(int want_port = 0) {
    Seams s = world.seams();
    s.port_answers = ls::_port_answers;
    if (want_port == 0) {
      Holder probe(0);  // a port the system just handed out, free again once released
      want_port = probe.port;
    }
    link = std::make_unique<PhoneLink>("nimbalVector", dir.path / "phone.json", want_port, s);
    EXPECT_TRUE(link->start(phone::phone_server<Api>(&app, *link)));
    port = link->port();
  }
  ~Phone() { link->stop(); }

  Reply get(const std::string& target, const std::string& host, const std::string& extra = "",
            const std::string& method = "GET") {
    return parse_reply(http_exchange(port, method + " " + target + " HTTP/1.0\r\nHost: " + host +
                                          "\r\n" + extra + "\r\n"));
  }
  Reply post(const std::string& target, const std::string& host, const std::string& body,
             const std::string& extra = "") {
    return parse_reply(http_exchange(port, "POST " + target + " HTTP/1.0\r\nHost: " + host +
                                          "\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n" + extra + "\r\n" + body));
  }
  std::string lan() const { return "10.77.0.1:" + std::to_string(port); }
};

std::string cookie_of(const Reply& r) {
  std::smatch m;
  std::string h = r.header("Set-Cookie");
  return std::regex_search(h, m, std::regex("^nimbal_hp_nimbalvector=([A-Za-z0-9_-]{43});"))
             ? std::string(m[1])
             : std::string();
}

}  // namespace

TEST(PhonePages, FrameEscapingAndRefresh) {
  std::string pin = phone::detail::small_page("P", phone::detail::pin_body("<b>&lt; > \""));
  EXPECT_NE(pin.find("<p class=bad>&lt;b>&amp;lt; > \"</p></main></html>"), std::string::npos);
  EXPECT_EQ(pin.find("http-equiv"), std::string::npos);
  EXPECT_EQ(pin.rfind("<!doctype html><html lang=id><meta charset=utf-8>\n<meta name=viewport "
                      "content=\"width=device-width,initial-scale=1\">\n<title>P</title>\n<style>",
                      0),
            0u);
  std::string wait = phone::detail::small_page("P", phone::detail::wait_body(), 2);
  EXPECT_NE(wait.find("initial-scale=1\"><meta http-equiv=refresh content=2>\n<title>"),
            std::string::npos);
  EXPECT_NE(phone::detail::pin_body("").find("<p class=bad></p>"), std::string::npos);
}

TEST(CookieHeader, LenientButNeverGuessing) {
  struct Case { const char* header; const char* value; };
  const Case cases[] = {
      {"nimbal_hp_x=abc", "abc"},
      {"a=1; nimbal_hp_x=abc; b=2", "abc"},
      {"  nimbal_hp_x = abc ;", "abc"},
      {"nimbal_hp_x=\"abc\"", "abc"},
      {"nimbal_hp_x=abc; nimbal_hp_x=def", "abc"},
      {"other=abc", ""},
      {"", ""},
      {"nimbal_hp_x=abc; broken", ""},
      {"nimbal_hp_x=\"abc", ""},
      {"=abc; nimbal_hp_x=abc", ""},
      {"nimbal_hp_x=a\x01" "bc", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phone::detail::cookie_value(c.header, "nimbal_hp_x"), c.value) << c.header;
}

TEST(PhoneGate, ClientAndHostChecks) {
  Phone p;
  struct Case { std::string host; int status; std::string message; };
  const Case cases[] = {
      {"10.77.0.1:" + std::to_string(p.port), 200, ""},
      {"10.77.0.1:" + std::to_string(p.port), 200, ""},
      {phone::NAME() + ":" + std::to_string(p.port), 200, ""},
      {"NIMBALVECTOR" + phone::NAME().substr(12) + ":" + std::to_string(p.port), 200, ""},
      {"127.0.0.1:" + std::to_string(p.port), 400, "Alamat tidak dikenal."},
      {"localhost:" + std::to_string(p.port), 400, "Alamat tidak dikenal."},
      {"10.77.0.1", 400, "Alamat tidak dikenal."},
      {"", 400, "Alamat tidak dikenal."},
  };
  for (const Case& c : cases) {
    Reply r = p.get("/hp", c.host);
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status == 400)
      EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"" + c.message + "\"}") << c.host;
    else
      EXPECT_NE(r.body.find("action=\"/hp-pin\""), std::string::npos) << c.host;
  }
  // A Host that names a newly gained address is taken at once (one forced re-read).
  p.world.lan = {"10.77.0.1", "192.168.7.7"};
  int reads = p.world.lan_reads;
  EXPECT_EQ(p.get("/hp", "192.168.7.7:" + std::to_string(p.port)).status, 200);
  EXPECT_EQ(p.world.lan_reads, reads + 1);
}

TEST(PhoneGate, PairingRoadAndReservedRoutes) {
  Phone p;
  const std::string host = p.lan();
  // Unpaired: pages only; the web API answers nothing.
  Reply page = p.get("/", host);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Security-Policy"), phone::PHONE_CSP);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  Reply head = p.get("/hp", host, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), p.get("/hp", host).header("Content-Length"));
  EXPECT_EQ(p.get("/favicon.svg", host).body, "api /favicon.svg");
  std::string unpaired =
      "{\"ok\": false, \"phone\": true, \"message\": \"HP ini tidak lagi terhubung. Buka lagi "
      "alamatnya dan masukkan PIN.\"}";
  Reply upload = p.post("/api/upload?name=a.png", host, std::string(100000, 'x'));
  EXPECT_EQ(upload.status, 403);
  EXPECT_EQ(upload.body, unpaired);
  EXPECT_EQ(p.get("/api/quit", host).body, unpaired);

  // A foreign origin is refused; "null" (a form from an opaque page) is not.
  Reply foreign = p.post("/hp-pin", host, "pin=" + p.link->pin(), "Origin: http://evil.example\r\n");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_TRUE(p.link->device() == nullptr);

  // The right PIN posted with Origin "null": 303 to the page with the token and the cookie.
  std::string pin = p.link->pin();
  std::string raw = http_exchange(p.port, "POST /hp-pin HTTP/1.0\r\nHost: " + host +
                                         "\r\nOrigin: null\r\nUser-Agent: Android Chrome/1\r\n"
                                         "Content-Length: " + std::to_string(10 + pin.size()) +
                                         "\r\n\r\npin=" + pin + "&pin=1");
  Reply go = parse_reply(raw);
  std::string secret = cookie_of(go);
  ASSERT_EQ(secret.size(), 43u) << raw;
  std::regex exact("^HTTP/1\\.0 303 See Other\r\nServer: [^\r]+\r\nDate: [^\r]+\r\n"
                   "Location: /\\?k=" + TOKEN + "\r\n"
                   "Set-Cookie: nimbal_hp_nimbalvector=" + secret +
                   "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict\r\n"
                   "Content-Length: 0\r\nCache-Control: no-store\r\n\r\n$");
  EXPECT_TRUE(std::regex_match(raw, exact)) << raw;
  EXPECT_EQ(p.link->device()->at("label"), "Android \xC2\xB7 Chrome");

  const std::string jar = "Cookie: nimbal_hp_nimbalvector=" + secret + "\r\n";
  EXPECT_EQ(p.get("/api/x", host, jar).body, "api /api/x");
  EXPECT_EQ(p.post("/api/upload", host, "abc", jar).body, "api /api/upload");
  Reply home = p.get("/", host, jar);
  EXPECT_EQ(home.status, 303);
  EXPECT_EQ(home.header("Location"), "/?k=" + TOKEN);
  EXPECT_EQ(home.header("Set-Cookie"), "");
  EXPECT_EQ(p.get("/?k=anything", host, jar).body, "api /?k=anything");
  EXPECT_EQ(p.get("/hp", host, jar).header("Location"), "/?k=" + TOKEN);
  for (const char* reserved : {"/api/quit", "/api/quit?x=1", "/api/phone", "/demo", "/demo-act"}) {
    Reply r = p.get(reserved, host, jar);
    EXPECT_EQ(r.status, 403) << reserved;
    EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"Hanya dari komputer.\"}") << reserved;
  }
  EXPECT_EQ(p.get("/api/quit/", host, jar).body, "api /api/quit/");

  // A second phone with the new PIN (here through the query) waits for approval.
  Reply ask = p.get("/hp?pin=" + p.link->pin(), host);
  EXPECT_EQ(ask.header("Location"), "/hp-wait");
  std::string second = cookie_of(ask);
  ASSERT_FALSE(second.empty());
  const std::string jar2 = "Cookie: nimbal_hp_nimbalvector=" + second + "\r\n";
  Reply wait = p.get("/hp-wait", host, jar2);
  EXPECT_NE(wait.body.find("<meta http-equiv=refresh content=2>"), std::string::npos);
  EXPECT_EQ(p.get("/", host, jar2).header("Location"), "/hp-wait");
  // A stale cookie while another phone is paired gets the note.
  EXPECT_NE(p.get("/", host, "Cookie: nimbal_hp_nimbalvector=stale\r\n").body.find(phone::NOTE_TAKEN),
            std::string::npos);
  EXPECT_EQ(p.get("/", host).body.find(phone::NOTE_TAKEN), std::string::npos);
  p.link->answer(false);
  EXPECT_NE(p.get("/hp-wait", host, jar2).body.find(phone::NOTE_LAPSED), std::string::npos);

  // Wrong PINs show the refusal on the PIN page; a bad length counts as an empty PIN.
  Reply wrong = p.post("/hp-pin", host, "pin=x");
  EXPECT_NE(wrong.body.find("PIN salah. Lihat PIN di layar komputer."), std::string::npos);
  std::string bad_length = http_exchange(p.port, "POST /hp-pin HTTP/1.0\r\nHost: " + host +
                                                "\r\nContent-Length: 99999\r\n\r\npin=1");
  EXPECT_NE(bad_length.find("PIN salah."), std::string::npos);
}

TEST(PhoneServer, PortSearchOnRealSockets) {
  // A listener on the first port moves the server to the next one (two free ports in a row).
  std::unique_ptr<Holder> first;
  int want = 31000;
  for (; want < 32000; want += 2) {
    first = std::make_unique<Holder>(want);
    if (first->ok() && Holder(want + 1).ok()) break;
  }
  ASSERT_TRUE(first && first->ok());
  Phone p(want);
  EXPECT_EQ(p.port, want + 1);
  std::string pin = p.link->pin();
  p.link->stop();
  EXPECT_FALSE(p.link->on());
  EXPECT_EQ(p.link->port(), 0);
  EXPECT_LT(http_exchange(want + 1, "GET /hp HTTP/1.0\r\n\r\n").size(), 1u);  // nothing listens
  ASSERT_TRUE(p.link->start(phone::phone_server<Api>(&p.app, *p.link)));
  EXPECT_EQ(p.link->pin().size(), 6u);
}

TEST(PhoneServer, AllTwentyHeldGivesAPortOfTheSystem) {
  // Twenty free ports in a row, held as another program would hold them.
  std::vector<std::unique_ptr<Holder>> held;
  int base = 0;
  for (base = 21000; base < 31000 && held.size() < 20; base += 20) {
    held.clear();
    for (int i = 0; i < 20; ++i) {
      auto h = std::make_unique<Holder>(base + i);
      if (!h->ok()) break;
      held.push_back(std::move(h));
    }
    if (held.size() == 20) break;
  }
  ASSERT_EQ(held.size(), 20u);
  Phone p(base);
  EXPECT_TRUE(p.link->on());
  EXPECT_TRUE(p.port < base || p.port >= base + 20) << p.port;
  EXPECT_EQ(p.get("/hp", p.lan()).status, 200);
}

TEST(PhoneServer, AtMost32ConnectionsAtOnce) {
  Phone p;
  std::vector<int> idle;
  for (int i = 0; i < phone::PHONE_CONNECTIONS; ++i) idle.push_back(connect_to(p.port));
  // Each idle connection holds a thread (waiting for its head); the 33rd is closed unanswered.
  // Wait until the server has taken all 32 (the accept loop takes them in order).
  int extra = connect_to(p.port);
  send(extra, "GET /hp HTTP/1.0\r\n\r\n", 20, MSG_NOSIGNAL);
  EXPECT_EQ(read_all(extra), "");
  close(extra);
  for (int fd : idle) close(fd);
  // Once the idle ones are gone, requests are served again.
  Reply r;
  for (int i = 0; i < 200 && r.status != 200; ++i) {
    r = p.get("/hp", p.lan());
    if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(r.status, 200);
}
