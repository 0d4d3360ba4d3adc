// What binds all interfaces, reads the real addresses or multicasts: run only by
// tests/e2e/phone_netns.sh inside network namespaces it creates (this computer at 10.77.0.1 on
// a veth pair, the phone at 10.77.0.2 and 100.64.0.2 in a namespace of its own). Elsewhere
// these tests skip, and the script fails when any of them skips.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "fixtures.hpp"
#include "nimbal_common/localserver/addresses.hpp"
#include "nimbal_common/phone/gate.hpp"

using namespace phone_test;
namespace phone = nimbal_common::phone;
namespace ls = nimbal_common::localserver;

namespace {

bool in_netns(const char* kind) {
  const char* v = std::getenv("NIMBAL_PHONE_NETNS");
  return v && std::string(v) == kind;
}
#define NETNS_ONLY(kind) \
  if (!in_netns(kind)) GTEST_SKIP() << "runs inside tests/e2e/phone_netns.sh"

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs a command in the phone's namespace and returns its standard output.
std::string on_phone(const std::string& cmd) {
  std::string full = env("NIMBAL_PHONE_PEER") + " " + cmd;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string mdns(const std::string& args) {
  return on_phone("python3 " + env("NIMBAL_MDNS_PEER") + " " + args);
}

// A second mDNS responder in the phone's namespace, holding one name while it lives.
struct Holder {
  pid_t pid = -1;
  explicit Holder(const std::string& args) {
    int out[2];
    if (pipe(out) != 0) return;
    std::string cmd = "exec ";
    cmd += env("NIMBAL_PHONE_PEER");
    cmd += " python3 ";
    cmd += env("NIMBAL_MDNS_PEER");
    cmd += " hold ";
    cmd += args;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;  // "ready" once it listens
    close(out[0]);
    EXPECT_EQ(line, "ready");
  }
  ~Holder() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct RealLink {
  TempDir dir;
  TestApp app;
  PhoneLink link{"nimbalVector", dir.path / "phone.json", 8770};  // the system's seams
  bool started = link.start(phone::phone_server<Api>(&app, link));
  ~RealLink() { link.stop(); }
  std::string instance() const {
    return "nimbalvector " + std::to_string(link.port()) + "._http._tcp.local";
  }
};


}  // namespace

TEST(NetnsLoopback, NoLocalAddressNoServer) {
  NETNS_ONLY("loopback");
  EXPECT_EQ(ls::lan_addresses(), std::vector<std::string>{});
  RealLink r;
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.link.error(), "Komputer ini tidak tersambung ke WiFi atau jaringan lokal.");
}

TEST(Netns, AddressesAndAdapterRows) {
  NETNS_ONLY("lan");
  EXPECT_EQ(ls::lan_addresses(), std::vector<std::string>{"10.77.0.1"});
  // A stand-in for /sys/class/net where v0 is a wireless interface.
  TempDir sys;
  std::filesystem::create_directories(sys.path / "v0" / "wireless");
  std::filesystem::create_directories(sys.path / "lo");
  auto names = ls::adapter_names(sys.path);
  EXPECT_EQ(names["10.77.0.1"], "Wi-Fi (v0)");
  EXPECT_EQ(names["127.0.0.1"], "lo");
  EXPECT_EQ(ls::demo_addresses({"127.0.0.1", "10.77.0.1"}, sys.path),
            (std::vector<ls::AddressRow>{{"10.77.0.1", "Wi-Fi (v0)"}, {"127.0.0.1", "lo"}}));
}

TEST(Netns, ATakenInstanceNameIsChanged) {
  NETNS_ONLY("lan");
  Holder other("10.77.0.2 'nimbalVector 8770._http._tcp.local' SRV '8770 other-pc.local'");
  RealLink r;
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.link.port(), 8770);
  EXPECT_TRUE(r.link.named());
  std::string ptr = mdns("query 10.77.0.2 _http._tcp.local PTR");
  EXPECT_NE(ptr.find("_http._tcp.local PTR nimbalvector 8770 (2)._http._tcp.local"),
            std::string::npos) << ptr;
}

TEST(Netns, ATakenHostNameAnnouncesNothing) {
  NETNS_ONLY("lan");
  Holder other("10.77.0.2 " + phone::NAME() + " A 10.77.0.2");
  RealLink r;
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.link.named());
  EXPECT_TRUE(r.link.on());
  EXPECT_EQ(mdns("query 10.77.0.2 _http._tcp.local PTR 1.5"), "");
}

// The gate as the phone meets it over the network, one request a row: from outside the local
// network (100.64.0.2) nothing gets in; from the phone's own address (10.77.0.2) wrong PINs
// lock PIN entry for a wait that doubles with each lock-out in a row, the right PIN after the
// wait pairs, and the paired phone still never reaches the computer's own routes. The link's
// clock is the test's, so the waits pass without waiting. Its own port, far from 8770, so the
// last test still finds 8770 free.
TEST(Netns, GateTableFromThePhone) {
  NETNS_ONLY("lan");
  TempDir dir;
  TestApp app;
  std::atomic<double> now{1'700'000'000.0};
  phone::Seams seams = phone::Seams::system();
  seams.clock = [&now] { return now.load(); };
  seams.announcer = nullptr;
  PhoneLink link{"nimbalVector", dir.path / "phone.json", 8800, seams};
  ASSERT_TRUE(link.start(phone::phone_server<Api>(&app, link))) << link.error();
  const std::string base = "http://10.77.0.1:" + std::to_string(link.port());
  const std::string jar = (dir.path / "jar").string();

  const std::string outside = "Hanya dari jaringan lokal.";
  const std::string computer = "Hanya dari komputer.";
  const std::string wrong = "PIN salah. Lihat PIN di layar komputer.";
  const std::string unpaired = "HP ini tidak lagi terhubung.";
  auto locked = [](int seconds) {
    return "Terlalu banyak salah. Tunggu " + std::to_string(seconds) + " detik.";
  };
  struct Row {
    std::string what;
    const char* from;  // the phone's source address
    const char* method;
    std::string path;
    std::string body;    // a POST body; "{PIN}" stands for the link's PIN at that moment
    double advance = 0;  // seconds the clock moves on before the request
    int times = 1;       // the same request this often, each with the same reply
    std::string status;  // "<code> <redirect>" as curl reports them
    std::string text;    // a part of the body
  };
  const std::string home = base + "/?k=" + TOKEN;
  const char* far = "100.64.0.2";
  const char* lan = "10.77.0.2";
  const Row rows[] = {
      {"outside: the PIN page", far, "GET", "/hp", "", 0, 1, "403 ", outside},
      {"outside: the right PIN", far, "POST", "/hp-pin", "pin={PIN}", 0, 1, "403 ", outside},
      {"outside: the web API", far, "GET", "/api/jobs", "", 0, 1, "403 ", outside},
      {"outside: a reserved route", far, "POST", "/api/quit", "", 0, 1, "403 ", outside},
      {"unpaired: the web API", lan, "GET", "/api/jobs", "", 0, 1, "403 ", unpaired},
      {"unpaired: a reserved route", lan, "POST", "/api/quit", "", 0, 1, "403 ", unpaired},
      {"wrong PINs before the lock-out", lan, "POST", "/hp-pin", "pin=000000", 0, 5, "200 ", wrong},
      {"locked: even the right PIN waits 60 s", lan, "POST", "/hp-pin", "pin={PIN}", 0.5, 1, "200 ",
       locked(60)},
      {"locked: through the query too", lan, "GET", "/hp?pin={PIN}", "", 29, 1, "200 ", locked(31)},
      {"after the wait: wrong PINs again", lan, "POST", "/hp-pin", "pin=1", 31, 5, "200 ", wrong},
      {"the second lock-out: 120 s", lan, "POST", "/hp-pin", "pin={PIN}", 0.5, 1, "200 ",
       locked(120)},
      {"60 s later still locked", lan, "POST", "/hp-pin", "pin={PIN}", 60, 1, "200 ", locked(60)},
      {"after the wait: wrong PINs again", lan, "POST", "/hp-pin", "pin=2", 60, 5, "200 ", wrong},
      {"the third lock-out: 240 s", lan, "POST", "/hp-pin", "pin={PIN}", 0.5, 1, "200 ",
       locked(240)},
      {"after the wait: the right PIN pairs", lan, "POST", "/hp-pin", "pin={PIN}", 240, 1,
       "303 " + home, ""},
      {"paired: the web API", lan, "GET", "/api/jobs", "", 0, 1, "200 ", "api /api/jobs"},
      {"paired: /api/quit", lan, "POST", "/api/quit", "", 0, 1, "403 ", computer},
      {"paired: /api/phone", lan, "POST", "/api/phone", "{\"act\": \"off\"}", 0, 1, "403 ",
       computer},
      {"paired: GET /api/phone", lan, "GET", "/api/phone", "", 0, 1, "403 ", computer},
      {"paired: /demo", lan, "GET", "/demo", "", 0, 1, "403 ", computer},
      {"paired: /demo-act", lan, "POST", "/demo-act", "act=accept", 0, 1, "403 ", computer},
      {"paired, from outside", far, "GET", "/api/jobs", "", 0, 1, "403 ", outside},
      {"paired: the PIN page sends it home", lan, "GET", "/hp?pin=9", "", 0, 1, "303 " + home, ""},
  };
  auto with_pin = [&](std::string t) {
    for (std::size_t at; (at = t.find("{PIN}")) != std::string::npos;) t.replace(at, 5, link.pin());
    return t;
  };
  for (const Row& r : rows) {
    now.store(now.load() + r.advance);
    for (int k = 0; k < r.times; ++k) {
      std::string cmd = "curl -s -m 5 --interface " + std::string(r.from) + " -b '" + jar +
                        "' -c '" + jar + "' -X " + r.method +
                        " -w '\\n%{http_code} %{redirect_url}'";
      if (std::string(r.method) == "POST") cmd += " --data-raw '" + with_pin(r.body) + "'";
      cmd += " '" + base + with_pin(r.path) + "'";
      const std::string out = on_phone(cmd);
      const std::size_t nl = out.rfind('\n');
      const std::string status = nl == std::string::npos ? out : out.substr(nl + 1);
      const std::string body = nl == std::string::npos ? "" : out.substr(0, nl);
      EXPECT_EQ(status, r.status) << r.what << " #" << k + 1 << ": " << body;
      EXPECT_NE(body.find(r.text), std::string::npos) << r.what << " #" << k + 1 << ": " << body;
    }
  }
  ASSERT_TRUE(link.device() != nullptr);
  link.stop();
}

// Last: its connections leave the port in TIME_WAIT, which the exclusive bind respects.
TEST(Netns, ThePhoneReachesTheServerByAddressAndName) {
  NETNS_ONLY("lan");
  RealLink r;
  ASSERT_TRUE(r.started) << r.link.error();
  EXPECT_EQ(r.link.port(), 8770);
  EXPECT_TRUE(r.link.named());
  std::string url = "http://10.77.0.1:" + std::to_string(r.link.port());
  std::string page = on_phone("curl -s -m 5 -w '%{http_code}' " + url + "/hp");
  EXPECT_NE(page.find("action=\"/hp-pin\""), std::string::npos) << page;
  EXPECT_EQ(page.substr(page.size() - 3), "200");
  // The same computer seen from outside the local network is refused.
  std::string refused =
      on_phone("curl -s -m 5 --interface 100.64.0.2 -w ' %{http_code}' " + url + "/favicon.svg");
  EXPECT_EQ(refused, "{\"ok\": false, \"message\": \"Hanya dari jaringan lokal.\"} 403");

  std::string srv = mdns("query 10.77.0.2 '" + r.instance() + "' SRV");
  EXPECT_NE(srv.find(r.instance() + " SRV " + std::to_string(r.link.port()) + " " + phone::NAME()),
            std::string::npos) << srv;
  std::string a = mdns("query 10.77.0.2 " + phone::NAME() + " A");
  EXPECT_NE(a.find(phone::NAME() + " A 10.77.0.1"), std::string::npos) << a;
  std::string ptr = mdns("query 10.77.0.2 _http._tcp.local PTR");
  EXPECT_NE(ptr.find("_http._tcp.local PTR " + r.instance()), std::string::npos) << ptr;
  // Another responder probing for our names (a question for ANY type) is told they are taken.
  std::string any = mdns("query 10.77.0.2 " + phone::NAME() + " ANY");
  EXPECT_NE(any.find(phone::NAME() + " A 10.77.0.1"), std::string::npos) << any;

  r.link.stop();
  EXPECT_EQ(mdns("query 10.77.0.2 " + phone::NAME() + " A 1.5"), "");  // withdrawn
}
