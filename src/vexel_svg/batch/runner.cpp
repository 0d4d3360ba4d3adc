// The unit of work and the batch runner.
#include <atomic>
#include <chrono>
#include <map>
#include <optional>

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/conversion.hpp"
#include "vexel_svg/batch/memory_budget.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::batch {

namespace {
// Set at most once, by a test, before any conversion runs; read-only afterwards.
TraceFileFn& installed() {
  static TraceFileFn fn;
  return fn;
}
}  // namespace

void set_trace_file(TraceFileFn fn) { installed() = std::move(fn); }

const TraceFileFn& trace_file_fn() {
  static const TraceFileFn program = convert::trace_file_outcome;
  return installed() ? installed() : program;
}

JobResult convert_one(const std::string& src, const std::string& dst, const core::Json& options,
                      const std::vector<std::string>& formats) {
  const auto t0 = std::chrono::steady_clock::now();
  try {
    tracer::TraceOptions opts = tracer::TraceOptions::from_dict(options);
    convert::TraceFileOutcome out = trace_file_fn()(src, dst, opts, formats);
    JobResult r;
    r.src = src;
    r.dst = dst;
    r.ok = true;
    r.message = "ok";
    r.seconds = out.seconds;
    r.paths = out.paths;
    r.anchors = out.anchors;
    r.colors = out.colors;
    const core::Json& st = out.stats;
    if (st.contains("icons") && st["icons"].is_number()) r.icons = st["icons"].get<int>();
    if (st.contains("preset") && st["preset"].is_string()) r.preset = st["preset"].get<std::string>();
    r.tips = std::vector<std::string>{};
    if (st.contains("tips") && st["tips"].is_array())
      for (auto& t : st["tips"]) r.tips->push_back(t.is_string() ? t.get<std::string>() : t.dump());
    return r;
  } catch (const std::exception& e) {
    // Only ordinary errors become a failed result; an interrupt is not an exception here.
    JobResult r;
    r.src = src;
    r.dst = dst;
    r.ok = false;
    r.message = core::render_error(e);
    r.kind = core::error_kind(e);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }
}

core::TaskTable tasks() {
  core::TaskTable t;
  t["convert_one"] = [](const core::Json& a) {
    return convert_one(a.at("src").get<std::string>(), a.at("dst").get<std::string>(),
                       a.at("options"), a.at("formats").get<std::vector<std::string>>())
        .to_json();
  };
  return t;
}

namespace {

// Whether a text is valid UTF-8. File names on Linux are bytes; a name that is not UTF-8 cannot
// cross the pool's JSON channel unchanged, so such a job is converted in the calling process.
bool valid_utf8(const std::string& s) {
  try {
    (void)core::Json(s).dump();  // the channel's own check: strict UTF-8
    return true;
  } catch (const core::Json::type_error&) {
    return false;
  }
}

// Before each picture this process converts in turn, except its first: the memory the last
// conversion left free goes back between pictures, and a single conversion never waits for it.
void release_before_next_picture() {
  static std::atomic<bool> converted{false};
  if (converted.exchange(true)) core::release_free_memory();
}

bool out_of_memory(const JobResult& r) {
  return !r.ok && r.kind == core::ErrorKind::out_of_memory;
}

// Cancels every pending handle and shuts the pool down (waiting for running conversions),
// however the pooled part ends.
struct PoolRun {
  std::vector<core::FuturePtr> futures;
  std::optional<core::Pool> pool;
  ~PoolRun() {
    for (auto& f : futures) f->cancel();
    pool.reset();
  }
};

}  // namespace

std::vector<JobResult> run_jobs_map(const std::vector<Job>& jobs, const core::Json& opts,
                                    std::optional<int> workers, const ResultCallback& on_result,
                                    const StopEvent* stop, const std::vector<std::string>& formats) {
  const int total = int(jobs.size());
  std::vector<JobResult> results;
  if (total == 0) return results;
  int count = (workers && *workers != 0) ? *workers : default_workers();
  count = std::max(1, std::min(count, total));
  auto stopped = [&] { return stop && stop->is_set(); };
  auto report = [&](JobResult r) {
    results.push_back(std::move(r));
    if (on_result) on_result(results.back(), int(results.size()), total);
  };
  auto in_process = [&](const std::vector<size_t>& order) {
    // The trace polls the stop event between its steps; a stopped trace has written nothing.
    const core::StopScope scope(stop ? &stop->flag() : nullptr);
    for (size_t i : order) {
      if (stopped()) break;
      release_before_next_picture();
      try {
        report(convert_one(jobs[i].src.string(), jobs[i].dst.string(), opts, formats));
      } catch (const core::Stopped&) {
        break;
      }
    }
  };
  if (count == 1) {
    std::vector<size_t> all(jobs.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    in_process(all);
    return results;
  }

  if (stopped()) return results;  // no pool for a run that is already stopped
  std::vector<size_t> retry, local;
  // Finished jobs are kept by job index: the same picture planned twice is two jobs.
  std::vector<bool> finished(jobs.size(), false);
  bool broken = false, lost = false;
  // The pooled conversions share the free memory: a job is handed to the pool only when its
  // need fits beside those of the running ones, so at most `count` run and none waits inside
  // the pool. A job that the whole budget cannot hold is left to the calling process, after the
  // pool, like a pooled out-of-memory failure.
  // Options that do not make a record fail every conversion on its own, before any decoding.
  std::optional<tracer::TraceOptions> need_options;
  try {
    need_options = tracer::TraceOptions::from_dict(opts);
  } catch (const std::exception&) {
  }
  MemoryBudget budget;
  {
    core::CompletionQueue queue;  // outlives the pool, whose thread feeds it
    PoolRun run;
    std::map<core::Future*, size_t> index;
    std::map<size_t, MemoryBudget::Share> shares;  // running job -> its share of the budget
    size_t next = 0;
    std::optional<std::uint64_t> next_need;  // the need of jobs[next], once read
    // Hands jobs to the pool in job order while workers are free and memory allows.
    auto feed = [&] {
      while (next < jobs.size() && int(shares.size()) < count) {
        const size_t i = next;
        if (!valid_utf8(jobs[i].src.string()) || !valid_utf8(jobs[i].dst.string())) {
          local.push_back(i);
          finished[i] = true;
          ++next;
          continue;
        }
        if (!next_need)
          next_need = need_options
                          ? reserved_need(convert::conversion_need(jobs[i].src, *need_options))
                          : 0;
        MemoryBudget::Share share;
        const MemoryBudget::Verdict verdict = budget.reserve(*next_need, share);
        if (verdict == MemoryBudget::Verdict::wait) return;
        ++next;
        next_need.reset();
        if (verdict == MemoryBudget::Verdict::never) {
          retry.push_back(i);
          finished[i] = true;
          continue;
        }
        core::Json args = {{"src", jobs[i].src.string()},
                           {"dst", jobs[i].dst.string()},
                           {"options", opts},
                           {"formats", formats}};
        shares[i] = std::move(share);
        queue.expect(1);
        auto f = run.pool->submit("convert_one", std::move(args), queue.callback());
        index[f.get()] = i;
        run.futures.push_back(f);
      }
    };
    try {
      run.pool.emplace(count);
      feed();
      for (;;) {
        // A stop does not wait for the next completion: the trace of a single picture can take
        // minutes, and nothing is written until a set is complete.
        auto f = queue.next_for(std::chrono::milliseconds(50));
        if (stopped()) {
          run.pool->terminate();
          break;
        }
        if (!f) {
          if (queue.exhausted()) {
            if (next >= jobs.size()) break;
            feed();  // nothing runs: the next job starts or is set aside
          }
          continue;
        }
        size_t i = index.at(f.get());
        shares.erase(i);
        core::Json reply;
        try {
          reply = f->get();
        } catch (const core::BrokenPool&) {
          if (run.pool->broken()) throw;
          // Its worker was lost alone: the others go on, and this job is left over like the
          // jobs of a broken pool.
          lost = true;
          feed();
          continue;
        }
        feed();
        JobResult r = JobResult::from_json(reply);
        r.src = jobs[i].src.string();  // the job's own texts, byte for byte
        r.dst = jobs[i].dst.string();
        finished[i] = true;
        if (out_of_memory(r)) {
          retry.push_back(i);
          continue;
        }
        report(std::move(r));
      }
    } catch (const core::BrokenPool&) {
      broken = true;
    }
  }
  if (stopped()) return results;
  if (broken || lost)
    for (size_t i = 0; i < jobs.size(); ++i)
      if (!finished[i]) retry.push_back(i);
  local.insert(local.end(), retry.begin(), retry.end());
  in_process(local);
  return results;
}

std::vector<JobResult> run_jobs(const std::vector<Job>& jobs, tracer::TraceOptions& options,
                                std::optional<int> workers, const ResultCallback& on_result,
                                const StopEvent* stop, const std::vector<std::string>& formats) {
  options.validate();
  return run_jobs_map(jobs, options.to_dict(), workers, on_result, stop, formats);
}

void watch_folder(const fs::path& input_dir, const fs::path& output_dir,
                  const tracer::TraceOptions& options, const WatchArgs& args) {
  tracer::TraceOptions opts = options;
  opts.validate();
  watch_folder_map(input_dir, output_dir, opts.to_dict(), args);
}

}  // namespace vexel_svg::batch
