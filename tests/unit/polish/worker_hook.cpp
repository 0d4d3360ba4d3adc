// The editor's pooled reshapes run in worker processes that this test executable provides (its
// main() belongs to the test framework, so a worker start is caught while static objects are
// built). An object whose path data is KILL_WORKER ends its worker the way `kill -9` would, in
// the middle of a request.
#include <signal.h>
#include <unistd.h>

#include "core/pool.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "worker_hook.hpp"

namespace {

const bool started = [] {
  core::TaskTable tasks = vexel_svg::polish::tasks();
  auto tidy = tasks.at(vexel_svg::polish::TIDY_TASK);
  tasks[vexel_svg::polish::TIDY_TASK] = [tidy](const core::Json& a) {
    if (a.at("d") == polish_test::KILL_WORKER) ::kill(::getpid(), SIGKILL);
    return tidy(a);
  };
  core::run_worker_if_requested(tasks);
  return true;
}();

}  // namespace
