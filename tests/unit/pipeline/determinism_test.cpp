// The same picture and options give the same document byte for byte: twice in one process, and
// in a worker process as in this one.
#include <gtest/gtest.h>

#include <future>

#include "core/pool.hpp"
#include "core/threads.hpp"
#include "samples.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg;

namespace {

constexpr int SIZE = 128;

std::string trace_sample(const std::string& name, const std::string& preset) {
  for (const auto& s : samples::make_samples(SIZE))
    if (s.name == name) {
      tracer::TraceOptions opt = tracer::TraceOptions::for_preset(preset);
      return tracer::trace_image(s.rgba, opt).svg;
    }
  throw core::KeyError(name);
}

// This test executable doubles as the pool's worker (its main() belongs to the test framework,
// so the worker start is caught while static objects are built).
const bool worker_hook = [] {
  core::run_worker_if_requested(core::TaskTable{
      {"trace_sample", [](const core::Json& a) {
         return core::Json(trace_sample(a["name"].get<std::string>(), a["preset"].get<std::string>()));
       }}});
  return true;
}();

const std::vector<std::pair<std::string, std::string>> CASES{
    {"circle_icon", "icon"}, {"icon_sheet_q80", "icon"}, {"illustration", "illustration"},
    {"soft_icon", "illustration"}};

}  // namespace

TEST(Determinism, TwiceInOneProcessAndInAWorker) {
  ASSERT_TRUE(worker_hook);
  core::Pool pool(2);
  std::vector<core::FuturePtr> remote;
  for (const auto& [name, preset] : CASES)
    remote.push_back(pool.submit("trace_sample", core::Json{{"name", name}, {"preset", preset}}));
  std::vector<std::future<std::string>> first, second;
  for (const auto& [name, preset] : CASES) {
    first.push_back(std::async(std::launch::async, trace_sample, name, preset));
    second.push_back(std::async(std::launch::async, trace_sample, name, preset));
  }
  for (std::size_t i = 0; i < CASES.size(); ++i) {
    SCOPED_TRACE(CASES[i].first + " / " + CASES[i].second);
    const std::string a = first[i].get();
    EXPECT_EQ(a, second[i].get());
    EXPECT_EQ(a, remote[i]->get().get<std::string>());
  }
}

// Regions are traced side by side; the document must not depend on how many threads did it.
TEST(Determinism, SameBytesWithOneThreadAndWithMany) {
  const std::vector<samples::Sample> pictures = samples::make_samples(SIZE);
  const test_threads::RestoreBudget restore;
  for (std::string_view preset : tracer::PRESET_NAMES)
    for (const auto& s : pictures) {
      SCOPED_TRACE(s.name + " / " + std::string(preset));
      std::string svg[2];
      for (int k = 0; k < 2; ++k) {
        core::set_thread_budget(k == 0 ? 1 : 8);
        tracer::TraceOptions opt = tracer::TraceOptions::for_preset(preset);
        svg[k] = tracer::trace_image(s.rgba, opt).svg;
      }
      EXPECT_EQ(svg[0], svg[1]);
    }
}
