#pragma once
// The settings reading that App and the settings file share, and the App's insides for the web
// app's own tests and benchmarks; callers use app.hpp.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "core/pool.hpp"
#include "vexel_svg/webapp/app.hpp"

namespace vexel_svg::webapp {

// The settings map read from the settings file (an empty object when the file is missing,
// unreadable, not UTF-8, not JSON, starts with a byte-order mark or holds no object).
core::Json _load_settings();
// The settings that the settings file gives, each missing or unusable value at its default.
Settings read_settings();

// For tests and benchmarks: a job of any status, every worker taken so that nothing starts,
// the pool's processes, the reserved names and the clocks of the idle exit.
struct AppInternals {
  struct Fields {
    std::unordered_map<std::string, WebJob>& jobs;
    std::vector<std::string>& order;
    std::unordered_set<std::string>& reserved;
    int& running;
    const int& workers;
    std::unique_ptr<core::Pool>& pool;
    std::atomic<double>& last_seen;
    std::atomic<double>& bye_at;
    const batch::MemoryBudget& budget;
  };
  // Runs `f` on the App's fields under its lock and returns what it returns.
  template <class F>
  static decltype(auto) locked(App& app, F&& f) {
    std::lock_guard<std::recursive_mutex> g(app.lock_);
    return f(Fields{app.jobs_, app.order_, app.reserved_, app.running_, app.workers_, app.pool_,
                    app.last_seen_, app.bye_at_, app.budget_});
  }
};

}  // namespace vexel_svg::webapp
