// The batch tests run their conversions through a stand-in installed here, in the test process
// and in the pool's workers, which this test executable itself provides (its main() belongs to
// the test framework, so the worker start is caught while static objects are built).
#include "worker_hook.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "core/errors.hpp"
#include "core/stop.hpp"
#include "core/pool.hpp"
#include "vexel_svg/batch/batch.hpp"

namespace {

bool in_worker = false;

const bool started = [] {
  vexel_svg::batch::set_trace_file(test_conversion);
  core::TaskTable tasks = vexel_svg::batch::tasks();
  auto convert = tasks.at("convert_one");
  tasks["convert_one"] = [convert](const core::Json& a) {
    in_worker = true;
    return convert(a);
  };
  core::run_worker_if_requested(tasks);
  return true;
}();

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

vexel_svg::convert::TraceFileOutcome test_conversion(const std::string& src, const std::string& dst,
                                            const vexel_svg::tracer::TraceOptions&,
                                            const std::vector<std::string>&) {
  const std::string name = std::filesystem::path(src).filename().string();
  const auto mark = [] {
    return std::chrono::steady_clock::now().time_since_epoch().count();
  };
  const auto began = mark();
  if (has(name, "slow")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (has(name, "span")) {
    std::filesystem::create_directories(std::filesystem::path(dst).parent_path());
    std::ofstream(dst + ".span") << began << " " << mark() << "\n";
  }
  if (has(name, "steps")) {
    // A long trace that polls for a stop between its steps, after saying that it runs.
    std::ofstream(dst + ".running") << "1";
    for (int i = 0; i < 6000; ++i) {
      core::stop_point();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (has(name, "oom") && in_worker) throw std::bad_alloc();
  if (has(name, "die") && in_worker) std::_Exit(9);
  if (has(name, "bad")) throw core::not_a_picture(src);
  if (has(name, "unread") && in_worker) throw core::not_a_picture(src);
  if (has(name, "grow") && std::filesystem::file_size(src) < 10) throw core::not_a_picture(src);
  if (has(name, "empty")) throw core::RuntimeError("");
  if (has(name, "auto") && !has(name, "icon")) {
    vexel_svg::convert::TraceFileOutcome o;
    o.stats = {{"preset", "illustration"}, {"tips", {"a", "b"}}, {"icons", 3}};
    return o;
  }
  std::filesystem::path out(dst);
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  std::ofstream(out) << src << (in_worker ? " worker" : " parent") << "\n";
  vexel_svg::convert::TraceFileOutcome o;
  o.seconds = 1.25;
  o.paths = 2;
  o.anchors = 8;
  o.colors = 2;
  o.stats = {{"preset", nullptr}, {"icons", 0}};
  return o;
}
