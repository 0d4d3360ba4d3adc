// The local server under load: requests per second with 50 clients at once, and the process's
// resident memory and thread count before and after 10 000 requests (they should stay flat:
// connection threads end with their request).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench_http.hpp"
#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/server.hpp"

namespace {

namespace ls = nimbal_common::localserver;

class BenchApp : public ls::ServedApp {
 public:
  std::string token() const override { return std::string(32, 't'); }
  bool should_exit() override { return false; }
  void close() override {}
};

class PingHandler : public ls::BaseHandler {
 public:
  void do_GET() override {
    if (host_ok() && token_ok(ls::parse_query(ls::target_query(path()))))
      json({{"ok", true}});
    else
      error(403, "Sesi tidak dikenal.");
  }
};

struct Fixture {
  BenchApp app;
  std::shared_ptr<ls::Server> server = ls::make_server<PingHandler>(&app);
  std::thread loop{[s = server] { s->serve_forever(0.1); }};
  ~Fixture() {
    server->shutdown();
    loop.join();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool one_request(int port, const std::string& req) { return bench_http::exchange(port, req); }

std::string ping_request(int port) {
  return "GET /api/ping?k=" + std::string(32, 't') + " HTTP/1.1\r\nHost: 127.0.0.1:" +
         std::to_string(port) + "\r\n\r\n";
}

void BM_PingRequests(benchmark::State& state) {
  const int port = fixture().server->port();
  const std::string req = ping_request(port);
  long failed = 0;
  for (auto _ : state)
    if (!one_request(port, req)) ++failed;
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_PingRequests)->Threads(1)->Threads(50)->UseRealTime();

// 10 000 requests from 50 clients; memory (kB) and threads of the process before and after, once
// the connection threads have ended.
void BM_FlatOver10000(benchmark::State& state) {
  auto& f = fixture();
  const int port = f.server->port();
  const std::string req = ping_request(port);
  for (auto _ : state) bench_http::flat_over_10000(state, *f.server, req);
}
BENCHMARK(BM_FlatOver10000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
