#pragma once
// The object editor's own pool of worker processes, for per-object operations on large
// selections.
//
// The pool is made on the first request that needs it and then kept until the application
// closes, so worker processes start once. A pool whose worker died is broken: the request that
// finds it so fails, and the next request that needs a pool gets a new one. Workers run the
// task "tidy" only (the process entry puts it into its task table): one object through
// `_tidy_one`, everything it needs in its arguments. Doubles cross the channel as shortest
// round-trip text, so an object reshaped in a worker gives the very same reply as in the
// request thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "core/json.hpp"
#include "core/pool.hpp"
#include "vexel_svg/polish/reshape_op.hpp"
#include "vexel_svg/polish/reshape_op_detail.hpp"

namespace vexel_svg::polish {

// The pool task that reshapes one object.
inline constexpr const char* TIDY_TASK = "tidy";

// The editor's worker tasks: {"tidy"}.
core::TaskTable tasks();

// Workers of a new pool: one less than the logical processors (2 when unknown), 1 to 16.
int pool_workers();

// The pool for a pooled request: made on first need, and made anew when the one kept has
// broken. Safe from any number of request threads (one pool at a time). Throws BrokenPool when
// the workers cannot be started.
std::shared_ptr<core::Pool> editor_pool();

// Shuts the pool down without waiting (queued tasks are cancelled, so requests still waiting
// for them fail) and forgets it; nothing when there is none. A later pooled request makes a
// new pool.
void close_pool();

namespace detail {
// The arguments of one "tidy" task: {op, level, d, w, h, pins: [[x, y], ...] or null,
// mirror: [cx, cy, ang] or null}.
core::Json tidy_args(const std::string& op, int level, const std::string& d, double w, double h,
                     const std::optional<core::Polyline>& pins,
                     const std::optional<Mirror>& mirror = std::nullopt);
// The "tidy" task itself: `_tidy_one` of the arguments, as TidyOutcome JSON.
core::Json tidy_task(const core::Json& args);
// The workers' process ids of the kept pool (empty when there is none), for tests.
std::vector<int> pool_pids();
// Workers of the pools made from now on: n, or pool_workers() for n = 0 (the reply check and
// the benchmarks run the pool at fixed sizes). The pool kept now stays as it is.
void set_workers(int n);
}  // namespace detail

}  // namespace vexel_svg::polish
