// The phone server's gate under 50 clients at once (requests per second through the gate to a
// handler answering 200), and the status read-out with three backup QR codes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "../tests/unit/phone/http_client.hpp"
#include "nimbal_common/phone/gate.hpp"

namespace phone = nimbal_common::phone;
namespace ls = nimbal_common::localserver;

namespace {

struct BenchApp : ls::ServedApp {
  std::string token() const override { return "bench-token"; }
  bool should_exit() override { return false; }
  void close() override {}
};

struct Ok : ls::BaseHandler {
  void do_GET() override { send(200, "ok", "text/plain"); }
};

phone::Seams bench_seams() {
  phone::Seams s = phone::Seams::system();
  s.lan = [] { return std::vector<std::string>{"10.77.0.1", "10.77.1.1", "10.77.2.1"}; };
  s.rows = [](const std::vector<std::string>& ips) {
    std::vector<ls::AddressRow> rows;
    for (const auto& ip : ips) rows.emplace_back(ip, "eth");
    return rows;
  };
  s.bind = "127.0.0.1";
  s.announcer = nullptr;
  return s;
}

// One running link shared by all benchmark threads, with a paired phone's cookie.
struct Running {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "phone-bench";
  BenchApp app;
  std::unique_ptr<phone::PhoneLink> link;
  std::string request;
  Running() {
    std::filesystem::remove_all(dir);
    link = std::make_unique<phone::PhoneLink>("nimbalVector", dir / "phone.json", 0, bench_seams());
    link->start(phone::phone_server<Ok>(&app, *link));
    std::string secret = link->try_pin(link->pin(), "bench").text;
    request = "GET /api/x HTTP/1.0\r\nHost: 10.77.0.1:" + std::to_string(link->port()) +
              "\r\nCookie: nimbal_hp_nimbalvector=" + secret + "\r\n\r\n";
  }
  ~Running() {
    link->stop();
    std::filesystem::remove_all(dir);
  }
};

Running& running() {
  static Running r;
  return r;
}

void BM_GateRequests(benchmark::State& state) {
  Running& r = running();
  int64_t served = 0, closed = 0;
  for (auto _ : state) {
    std::string reply = phone_test::http_exchange(r.link->port(), r.request);
    // Beyond 32 connections at once the server closes new ones unanswered.
    if (reply.compare(0, 12, "HTTP/1.0 200") == 0) ++served;
    else ++closed;
  }
  state.SetItemsProcessed(served);
  state.counters["closed"] = benchmark::Counter(static_cast<double>(closed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GateRequests)->Threads(50)->UseRealTime();

void BM_StatusWithThreeBackups(benchmark::State& state) {
  Running& r = running();
  for (auto _ : state) benchmark::DoNotOptimize(r.link->status());
}
BENCHMARK(BM_StatusWithThreeBackups);

}  // namespace
