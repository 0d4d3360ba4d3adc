// The web app's tests run real conversions in pools of worker processes that this test
// executable itself provides (its main() belongs to the test framework, so a worker start is
// caught while static objects are built). Two kinds of picture name change what a worker does:
// "slow" waits 1.5 s before converting, so that a test can see the job running; "timed" returns
// a fixed success without converting (12.34 s, the automatic choice "icon", no tips). The
// object editor's reshape task is there as in the program.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/pool.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/polish/editor_pool.hpp"

namespace {

const bool started = [] {
  core::TaskTable tasks = vexel_svg::batch::tasks();
  auto convert = tasks.at("convert_one");
  tasks["convert_one"] = [convert](const core::Json& a) {
    const std::string name = std::filesystem::path(a.at("src").get<std::string>()).filename();
    if (name.find("slow") != std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (name.find("timed") != std::string::npos) {
      vexel_svg::batch::JobResult r;
      r.src = a.at("src").get<std::string>();
      r.dst = a.at("dst").get<std::string>();
      r.ok = true;
      r.message = "ok";
      r.seconds = 12.34;
      r.paths = 3;
      r.anchors = 12;
      r.colors = 2;
      r.preset = "icon";
      return r.to_json();
    }
    return convert(a);
  };
  tasks.merge(vexel_svg::polish::tasks());
  core::run_worker_if_requested(tasks);
  return true;
}();

}  // namespace
