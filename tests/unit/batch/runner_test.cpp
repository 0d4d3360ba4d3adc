#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "worker_hook.hpp"

using namespace vexel_svg::batch;
namespace fs = std::filesystem;

namespace {

const core::Json& opts() {
  static const core::Json o = vexel_svg::tracer::TraceOptions::for_preset("icon").to_dict();
  return o;
}

std::vector<Job> jobs_of(const std::vector<std::string>& names) {
  std::vector<Job> jobs;
  for (auto& n : names) jobs.push_back({"in/" + n, "out/" + fs::path(n).stem().string() + ".svg"});
  return jobs;
}

struct Seen {
  std::vector<JobResult> results;
  std::vector<std::pair<int, int>> counts;
  std::thread::id thread;
  ResultCallback callback() {
    return [this](const JobResult& r, int done, int total) {
      results.push_back(r);
      counts.push_back({done, total});
      thread = std::this_thread::get_id();
    };
  }
};

}  // namespace

using ConvertOne = TempDir;

TEST_F(ConvertOne, SuccessAndFailureFillTheRecordAsDocumented) {
  auto ok = convert_one("in/a.png", "out/a.svg", opts());
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "ok");
  EXPECT_EQ(ok.seconds, 1.25);  // the conversion's own duration
  EXPECT_EQ(ok.paths, 2);
  EXPECT_EQ(ok.preset, "");  // "preset" none
  ASSERT_TRUE(ok.tips.has_value());
  EXPECT_TRUE(ok.tips->empty());
  EXPECT_TRUE(fs::exists("out/a.svg"));

  auto chosen = convert_one("in/auto.png", "out/auto.svg", opts());
  EXPECT_EQ(chosen.preset, "illustration");
  EXPECT_EQ(chosen.icons, 3);
  EXPECT_EQ(*chosen.tips, (std::vector<std::string>{"a", "b"}));

  struct Case {
    std::string src;
    core::Json options;
    std::string message;
    core::ErrorKind kind;
  } cases[] = {
      {"in/bad.png", opts(), "UnidentifiedImageError: cannot identify image file 'in/bad.png'",
       core::ErrorKind::not_a_picture},
      // an empty text gives the bare type name
      {"in/empty.png", opts(), "RuntimeError", core::ErrorKind::other},
      {"in/a.png", {{"engine", "nope"}}, "ValueError: engine must be one of", core::ErrorKind::other},
  };
  for (auto& c : cases) {
    auto r = convert_one(c.src, "out/x.svg", c.options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_EQ(r.kind, c.kind) << r.message;
    EXPECT_GE(r.seconds, 0.0);
    EXPECT_FALSE(r.tips.has_value());
    EXPECT_EQ(r.paths + r.icons, 0);
  }
}

using Runner = TempDir;

TEST_F(Runner, OneWorkerRunsInProcessInJobOrder) {
  for (std::optional<int> w : {std::optional<int>(1), std::optional<int>(-2)}) {
    Seen seen;
    auto res = run_jobs_map(jobs_of({"a.png", "b.png", "bad.png", "c.png", "oom.png"}), opts(), w,
                            seen.callback());
    ASSERT_EQ(res.size(), 5u);
    std::vector<std::string> srcs;
    for (auto& r : res) srcs.push_back(r.src);
    EXPECT_EQ(srcs, (std::vector<std::string>{"in/a.png", "in/b.png", "in/bad.png", "in/c.png", "in/oom.png"}));
    EXPECT_EQ(seen.counts.back(), (std::pair<int, int>{5, 5}));
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_NE(read("out/a.svg").find("parent"), std::string::npos);
  }
  EXPECT_TRUE(run_jobs_map({}, opts(), 4).empty());
}

TEST_F(Runner, PoolReportsEveryResultOnTheCallingThreadAndRetriesMemoryFailures) {
  Seen seen;
  auto jobs = jobs_of({"slow1.png", "oom.png", "b.png", "bad.png", "c.png"});
  auto res = run_jobs_map(jobs, opts(), 3, seen.callback());
  ASSERT_EQ(res.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen.counts[size_t(i)], (std::pair<int, int>{i + 1, 5}));
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  // The out-of-memory job comes last, converted again in the calling process.
  EXPECT_EQ(res.back().src, "in/oom.png");
  EXPECT_TRUE(res.back().ok);
  EXPECT_NE(read("out/oom.svg").find("parent"), std::string::npos);
  EXPECT_NE(read("out/b.svg").find("worker"), std::string::npos);
  int failed = 0;
  for (auto& r : res) failed += r.ok ? 0 : 1;
  EXPECT_EQ(failed, 1);
}

TEST_F(Runner, OnlyAFailureOfTheMemoryKindIsRetriedWhateverItsText) {
  // "unread" fails only in a worker, as no picture: a retry in this process would succeed.
  auto res = run_jobs_map(jobs_of({"unread MemoryError.png", "oom.png"}), opts(), 2);
  ASSERT_EQ(res.size(), 2u);
  for (auto& r : res) {
    if (r.src == "in/oom.png") {
      EXPECT_TRUE(r.ok) << r.message;
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("MemoryError"), std::string::npos) << r.message;
    EXPECT_EQ(r.kind, core::ErrorKind::not_a_picture);
  }
  EXPECT_FALSE(fs::exists("out/unread MemoryError.svg"));
}

TEST_F(Runner, ABrokenPoolLosesNothingEvenForAPictureNamedTwice) {
  // "die" ends its worker process; the same picture planned twice is two jobs with two results.
  std::vector<Job> jobs = {{"in/a.png", "out/a.svg"},         {"in/slow.png", "out/s.svg"},
                           {"in/die.png", "out/die.svg"},     {"in/slow.png", "out/s2.svg"},
                           {"in/b.png", "out/b.svg"},         {"in/c.png", "out/c.svg"}};
  Seen seen;
  auto res = run_jobs_map(jobs, opts(), 2, seen.callback());
  ASSERT_EQ(res.size(), jobs.size());
  std::multiset<std::string> dsts;
  for (auto& r : res) {
    EXPECT_TRUE(r.ok) << r.src << ": " << r.message;
    dsts.insert(r.dst);
  }
  for (auto& j : jobs) {
    EXPECT_EQ(dsts.count(j.dst.string()), 1u) << j.dst;
    EXPECT_TRUE(fs::exists(j.dst)) << j.dst;
  }
  EXPECT_NE(read("out/die.svg").find("parent"), std::string::npos);
}

TEST_F(Runner, StopEndsTheRunAndKeepsWhatWasReported) {
  {
    StopEvent stop;
    int calls = 0;
    auto res = run_jobs_map(jobs_of({"a.png", "b.png", "c.png", "d.png"}), opts(), 1,
                            [&](const JobResult&, int done, int) {
                              ++calls;
                              if (done == 2) stop.set();
                            },
                            &stop);
    EXPECT_EQ(res.size(), 2u);
    EXPECT_EQ(calls, 2);
  }
  {
    StopEvent stop;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("slow" + std::to_string(i) + ".png");
    auto jobs = jobs_of(names);
    auto res = run_jobs_map(jobs, opts(), 2,
                            [&](const JobResult&, int done, int) {
                              if (done == 2) stop.set();
                            },
                            &stop);
    EXPECT_EQ(res.size(), 2u);
    // Conversions the pool had not started never ran.
    int written = 0;
    for (auto& j : jobs) written += fs::exists(j.dst) ? 1 : 0;
    EXPECT_LT(written, 12);
  }
}

TEST_F(Runner, StopEndsATraceInTheCallingProcessBetweenItsSteps) {
  StopEvent stop;
  std::thread stopper([&] {
    while (!fs::exists("out/steps.svg.running")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.set();
  });
  Seen seen;
  auto res = run_jobs_map(jobs_of({"a.png", "steps.png", "c.png"}), opts(), 1, seen.callback(), &stop);
  stopper.join();
  ASSERT_EQ(res.size(), 1u);  // the stopped trace is no result, the next job never starts
  EXPECT_EQ(res[0].src, "in/a.png");
  EXPECT_FALSE(fs::exists("out/steps.svg"));
  EXPECT_FALSE(fs::exists("out/c.svg"));
}

TEST_F(Runner, RunJobsValidatesTheCallersOptionsInPlace) {
  vexel_svg::tracer::TraceOptions o;
  o.colors = 500;
  EXPECT_TRUE(run_jobs({}, o).empty());
  EXPECT_EQ(o.colors, 100);
  o.engine = "nope";
  EXPECT_THROW(run_jobs(jobs_of({"a.png"}), o), core::ValueError);
}

TEST_F(Runner, NamesThatAreNotUtf8ReachTheConversionByteForByte) {
  const std::string odd = std::string("in/caf") + char(0xE9) + ".png";  // Latin-1, not UTF-8
  std::vector<Job> jobs = {{odd, "out/odd.svg"}, {"in/a.png", "out/a.svg"}, {"in/b.png", "out/b.svg"}};
  auto res = run_jobs_map(jobs, opts(), 2);
  ASSERT_EQ(res.size(), 3u);
  bool seen = false;
  for (auto& r : res) {
    EXPECT_TRUE(r.ok) << r.message;
    seen = seen || r.src == odd;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(read("out/odd.svg"), odd + " parent\n");
}

// ---------------------------------------------------------------- the shared memory budget

namespace {

// A BMP file that is a header alone, claiming `side` x `side` pixels: the need is read from it,
// the stand-in conversion never decodes it.
void bmp_header(const fs::path& p, std::uint32_t side) {
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24)};
  };
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "BM" + std::string(12, '\0') + u32(40) + u32(side) +
                                            u32(side) + u32(0x00200001) + std::string(24, '\0');
}

// When the job of `dst` ran: its start and end on the steady clock.
std::pair<long long, long long> span_of(const fs::path& dst) {
  std::ifstream in(dst.string() + ".span");
  long long a = 0, b = 0;
  in >> a >> b;
  return {a, b};
}

// The free memory as the parent process reads it: the test's figure, in MiB.
struct FreeMemoryOf {
  explicit FreeMemoryOf(std::uint64_t mib) {
    vexel_svg::tracer::set_memory_source([mib] { return std::optional<std::uint64_t>(mib << 20); });
  }
  ~FreeMemoryOf() { vexel_svg::tracer::set_memory_source(nullptr); }
};

}  // namespace

// Two pictures of 2100 x 2100 pixels need about 380 MiB each: with 600 MiB free, two workers
// convert them one after the other, not both at once, and the small job beside them (a header
// that cannot be read needs nothing) does not wait for either.
TEST_F(Runner, JobsWhoseNeedsExceedTheFreeMemoryTogetherRunOneAfterTheOther) {
  for (const char* name : {"slow span 1.bmp", "slow span 2.bmp"})
    bmp_header(fs::path("in") / name, 2100);
  touch("in/small.png");
  const FreeMemoryOf free(600);
  auto res = run_jobs_map(jobs_of({"slow span 1.bmp", "slow span 2.bmp", "small.png"}), opts(), 2);
  ASSERT_EQ(res.size(), 3u);
  for (auto& r : res) EXPECT_TRUE(r.ok) << r.src << ": " << r.message;
  const auto first = span_of("out/slow span 1.svg"), second = span_of("out/slow span 2.svg");
  ASSERT_GT(first.second, 0);
  ASSERT_GT(second.second, 0);
  EXPECT_LE(first.second, second.first) << "both ran at once";
  for (const char* dst : {"out/slow span 1.svg", "out/slow span 2.svg", "out/small.svg"})
    EXPECT_NE(read(dst).find("worker"), std::string::npos) << dst;
}

// A picture that the whole free memory cannot hold is not handed to a worker: it is left to the
// calling process after the pool, as a pooled out-of-memory failure is, where the conversion's
// own check decides (the stand-in converts it).
TEST_F(Runner, AJobTheWholeFreeMemoryCannotHoldIsLeftToTheCallingProcess) {
  bmp_header("in/huge.bmp", 3000);  // about 770 MiB
  bmp_header("in/fits.bmp", 2100);
  const FreeMemoryOf free(600);
  auto res = run_jobs_map(jobs_of({"huge.bmp", "fits.bmp"}), opts(), 2);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res.back().src, "in/huge.bmp");
  EXPECT_NE(read("out/huge.svg").find("parent"), std::string::npos);
  EXPECT_NE(read("out/fits.svg").find("worker"), std::string::npos);
}

// The share of a job comes back however the job ends: a failure, and a worker that dies under
// it. The next large job then starts in a worker (were the share kept, it would never start).
TEST_F(Runner, TheShareOfAJobThatFailsOrLosesItsWorkerComesBack) {
  for (const char* first : {"bad span.bmp", "die span.bmp"}) {
    SCOPED_TRACE(first);
    fs::remove_all("out");
    bmp_header(fs::path("in") / first, 2100);
    bmp_header("in/next span.bmp", 2100);
    const FreeMemoryOf free(600);
    auto res = run_jobs_map(jobs_of({first, "next span.bmp"}), opts(), 2);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_NE(read("out/next span.svg").find("worker"), std::string::npos);
  }
}
