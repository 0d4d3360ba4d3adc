#pragma once
// A phone link on a fake clock, fake addresses and a server that binds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/errors.hpp"
#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/served_app.hpp"
#include "nimbal_common/phone/link.hpp"

namespace nimbal_common::phone {
// Failure messages name the outcome instead of showing its bytes.
inline void PrintTo(PinOutcome o, std::ostream* os) {
  *os << (o == PinOutcome::paired ? "paired" : o == PinOutcome::asking ? "asking" : "wrong");
}
inline void PrintTo(const PinResult& r, std::ostream* os) {
  PrintTo(r.outcome, os);
  *os << " \"" << r.text << '"';
}
}  // namespace nimbal_common::phone

namespace phone_test {

using nimbal_common::phone::PhoneLink;
using nimbal_common::phone::PinOutcome;
using nimbal_common::phone::PhoneServer;
using nimbal_common::phone::Seams;

// A fresh folder under the system's temporary folder, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "phone-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct World {
  double now = 1'700'000'000.25;
  std::vector<std::string> lan = {"10.77.0.1"};
  int lan_reads = 0;
  std::set<int> answering;  // ports where "something" already listens on loopback
  std::set<int> unbindable; // ports the fake server cannot bind
  std::vector<int> opened;  // ports the link tried to open
  int served = 0, shut = 0; // serve() and shutdown() calls on the servers it opened

  Seams seams() {
    Seams s;
    s.clock = [this] { return now; };
    s.lan = [this] { ++lan_reads; return lan; };
    s.rows = [](const std::vector<std::string>& ips) {
      std::vector<nimbal_common::localserver::AddressRow> rows;
      for (const auto& ip : ips) rows.emplace_back(ip, "");
      return rows;
    };
    s.port_answers = [this](int port) { return answering.count(port) > 0; };
    s.bind = "127.0.0.1";
    return s;
  }

  struct FakeServer : PhoneServer {
    World& w;
    int p;
    FakeServer(World& world, int port) : w(world), p(port) {}
    int port() const override { return p; }
    void serve() override { ++w.served; }
    void shutdown() override { ++w.shut; }
  };
  nimbal_common::phone::ServerFactory factory() {
    return [this](const std::string&, int port) -> std::unique_ptr<PhoneServer> {
      opened.push_back(port);
      if (unbindable.count(port)) throw core::OSError("[Errno 98] Address already in use");
      return std::make_unique<FakeServer>(*this, port == 0 ? 40123 : port);
    };
  }
};

inline const std::string TOKEN = "tok_0123456789abcdefghijklmnopqrs";

struct TestApp : nimbal_common::localserver::ServedApp {
  std::string token() const override { return TOKEN; }
  bool should_exit() override { return false; }
  void close() override {}
};

// Stands for the web API: answers every request it gets with 200 and its target.
struct Api : nimbal_common::localserver::BaseHandler {
  void do_GET() override { send(200, "api " + path(), "text/plain"); }
  void do_POST() override { send(200, "api " + path(), "text/plain"); }
};

}  // namespace phone_test
