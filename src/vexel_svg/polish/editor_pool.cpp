#include "vexel_svg/polish/editor_pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "vexel_svg/polish/reshape_op_detail.hpp"

namespace vexel_svg::polish {

using core::Json;

namespace {

// The one pool of the process and the lock that makes sure two requests that both find it
// missing (or broken) do not both start one.
std::mutex pool_mu;
std::shared_ptr<core::Pool> pool_kept;
std::atomic<int> workers_set{0};

// Lets go of a pool that has been shut down. Its destructor waits for the tasks still running
// in its workers, which must not hold up the caller (the application's close step, or a
// request that found the pool broken); the last request still using it may end it instead.
void release(std::shared_ptr<core::Pool> p) {
  if (!p) return;
  p->shutdown(false, true);
  std::thread([p = std::move(p)]() mutable { p.reset(); }).detach();
}

}  // namespace

core::TaskTable tasks() { return {{TIDY_TASK, detail::tidy_task}}; }

int pool_workers() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) n = 2;
  return int(std::max(1L, std::min(16L, n - 1)));
}

std::shared_ptr<core::Pool> editor_pool() {
  std::lock_guard<std::mutex> g(pool_mu);
  if (pool_kept && pool_kept->broken()) release(std::exchange(pool_kept, nullptr));
  if (!pool_kept) {
    const int n = workers_set.load();
    pool_kept = std::make_shared<core::Pool>(n > 0 ? n : pool_workers());
  }
  return pool_kept;
}

void close_pool() {
  std::shared_ptr<core::Pool> p;
  {
    std::lock_guard<std::mutex> g(pool_mu);
    p = std::exchange(pool_kept, nullptr);
  }
  release(std::move(p));
}

namespace detail {

Json tidy_args(const std::string& op, int level, const std::string& d, double w, double h,
               const std::optional<core::Polyline>& pins, const std::optional<Mirror>& mirror) {
  Json pts = nullptr;
  if (pins) {
    pts = Json::array();
    for (const core::Point& q : *pins) pts.push_back(Json::array({q.x, q.y}));
  }
  Json line = nullptr;
  if (mirror) line = Json::array({mirror->centre.x, mirror->centre.y, mirror->ang});
  return Json{{"op", op}, {"level", level}, {"d", d},         {"w", w},
              {"h", h},   {"pins", pts},    {"mirror", line}};
}

Json tidy_task(const Json& a) {
  std::optional<core::Polyline> pins;
  if (const Json& p = a.at("pins"); !p.is_null()) {
    pins.emplace();
    pins->reserve(p.size());
    for (const Json& q : p) pins->push_back({q.at(0).get<double>(), q.at(1).get<double>()});
  }
  std::optional<Mirror> mirror;
  if (const Json& m = a.at("mirror"); !m.is_null())
    mirror = Mirror{{m.at(0).get<double>(), m.at(1).get<double>()}, m.at(2).get<double>()};
  return _tidy_one(a.at("op").get<std::string>(), a.at("level").get<int>(),
                   a.at("d").get<std::string>(), a.at("w").get<double>(), a.at("h").get<double>(),
                   pins, mirror)
      .to_json();
}

void set_workers(int n) { workers_set.store(std::max(0, n)); }

std::vector<int> pool_pids() {
  std::lock_guard<std::mutex> g(pool_mu);
  return pool_kept ? pool_kept->pids() : std::vector<int>{};
}

}  // namespace detail

}  // namespace vexel_svg::polish
