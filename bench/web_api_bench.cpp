// The web API under load, on 127.0.0.1 with the real Handler over an App whose workers are all
// taken (so nothing converts): the job list of 200 jobs polled by 50 clients at once, the
// process's memory before and after 10 000 such requests, one 50 MiB picture upload and one
// 50 MiB body of the object editor (its operation answers at once), with the peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench_http.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "vexel_svg/webapp/app_detail.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"
#include "vexel_svg/webapp/handler.hpp"

namespace {

namespace fs = std::filesystem;
namespace ls = nimbal_common::localserver;
namespace wa = vexel_svg::webapp;

struct Fixture {
  fs::path root;
  std::unique_ptr<wa::App> app;
  std::shared_ptr<ls::Server> server;
  std::thread loop;
  std::string done_id;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "nimbal-webapi-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
    wa::EditorCalls calls;
    calls.reshape_op = [](const std::string&, int, const core::Json& items, double, double,
                          const core::Json&, const core::Json&) {
      return core::Json{{"ok", true}, {"count", items.size()}};
    };
    wa::set_editor(calls);
    app = std::make_unique<wa::App>(wa::AppConfig{.workers = 1});
    using wa::AppInternals;
    AppInternals::locked(*app, [](AppInternals::Fields f) { f.running = f.workers; });
    app->change_settings([&](wa::Settings& s) { s.output = root / "out"; });
    for (int i = 0; i < 200; ++i)
      app->add(root / ("picture " + std::to_string(i) + ".png"), "picture " + std::to_string(i) + ".png",
               "icon", false, std::nullopt, true);
    done_id = app->add(root / "done.png", "done.png", "icon", false, std::nullopt, true).id;
    AppInternals::locked(*app, [&](AppInternals::Fields f) {
      f.jobs.at(done_id).status = wa::JobStatus::done;
      f.jobs.at(done_id).dst = (root / "done.svg").string();
    });
    server = wa::make_server(*app);
    loop = std::thread([s = server] { s->serve_forever(0.1); });
  }
  ~Fixture() {
    server->shutdown();
    loop.join();
    server->server_close();
    wa::AppInternals::locked(*app, [](wa::AppInternals::Fields f) { f.running = 0; });
    app.reset();
    fs::remove_all(root);
  }
  std::string head(const std::string& method, const std::string& target) const {
    return method + " " + target + (target.find('?') == std::string::npos ? "?" : "&") + "k=" +
           app->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  }
  // The request of `head` with a body of `n` bytes announced (and `body` sent with the head).
  static std::string with_body(const std::string& head, std::size_t n, const std::string& body = "") {
    return head + "Content-Length: " + std::to_string(n) + "\r\n\r\n" + body;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

using bench_http::status_value;

void BM_JobList200(benchmark::State& state) {
  auto& f = fixture();
  const std::string req = f.head("GET", "/api/jobs") + "\r\n";
  long failed = 0;
  for (auto _ : state)
    if (!bench_http::exchange(f.server->port(), req)) ++failed;
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_JobList200)->Threads(1)->Threads(50)->UseRealTime();

void BM_JobList200FlatOver10000(benchmark::State& state) {
  auto& f = fixture();
  const std::string req = f.head("GET", "/api/jobs") + "\r\n";
  for (auto _ : state) bench_http::flat_over_10000(state, *f.server, req);
}
BENCHMARK(BM_JobList200FlatOver10000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// One upload of 50 MiB into the inbox (the job it makes stays queued).
void BM_Upload50MiB(benchmark::State& state) {
  auto& f = fixture();
  const std::size_t n = 50u << 20;
  const std::string req = Fixture::with_body(f.head("POST", "/api/upload?name=big.png"), n);
  for (auto _ : state)
    if (!bench_http::exchange(f.server->port(), req, n, 'x')) state.SkipWithError("refused");
  state.counters["peak_rss_kB"] = static_cast<double>(status_value("VmHWM"));
}
BENCHMARK(BM_Upload50MiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One editor operation of `objects` objects whose path data make a body of about 50 MiB,
// parsed and handed to the editor. (The body parser's objects keep their keys in order and
// look each new key up among the earlier ones, so many small objects cost more than a few
// large ones: 5000 objects, the most one operation takes, is the realistic case.)
void BM_EditorBody50MiB(benchmark::State& state) {
  auto& f = fixture();
  const std::size_t objects = static_cast<std::size_t>(state.range(0));
  const std::string cell = "M0 0L10 0L10 10L0 10Z ";
  std::string path;
  while (path.size() * objects < (50u << 20)) path += cell;
  std::string body = "{\"op\": \"smooth\", \"paths\": {";
  for (std::size_t i = 0; i < objects; ++i)
    body += (i ? ", \"o" : "\"o") + std::to_string(i) + "\": \"" + path + "\"";
  body += "}}";
  if (body.size() > wa::POLES_BODY) body.resize(0);
  const std::string req =
      Fixture::with_body(f.head("POST", "/api/poles/" + f.done_id + "/op"), body.size(), body);
  for (auto _ : state)
    if (body.empty() || !bench_http::exchange(f.server->port(), req))
      state.SkipWithError("refused");
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["peak_rss_kB"] = static_cast<double>(status_value("VmHWM"));
}
BENCHMARK(BM_EditorBody50MiB)->Arg(50)->Arg(5000)->Arg(20000)->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
