#pragma once
// Batch conversion: finding the pictures and planning one job per picture, converting the jobs
// in a pool of worker processes, the CSV log of every batch, the worker count, and the hot-folder
// watch.
//
// Paths keep the form in which the user gave them (relative stays relative, only normalized:
// one separator, no empty or "." components) in jobs, results, messages and the log. Where two
// paths must be compared as places, their real paths are compared; keys are
// never shown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pool.hpp"

namespace vexel_svg::tracer {
struct TraceOptions;
}

namespace vexel_svg::batch {

namespace fs = std::filesystem;

// One planned conversion: the source picture and the SVG file to write.
struct Job {
  fs::path src;
  fs::path dst;
  bool operator==(const Job&) const = default;
};

// The outcome of one conversion. A success has ok true, message "ok", the counts and tips as a
// list (possibly empty); a failure has ok false, the rendered error in message, the error's kind,
// the seconds until the failure, and every other field at its default (tips none). The kind is
// what callers decide by (a retry after running out of memory, the job list's short text); it
// never appears in the log or on the page.
struct JobResult {
  std::string src;
  std::string dst;
  bool ok = false;
  std::string message;
  double seconds = 0.0;
  int paths = 0;
  int anchors = 0;
  int colors = 0;
  int icons = 0;
  std::string preset;
  std::optional<std::vector<std::string>> tips;
  core::ErrorKind kind = core::ErrorKind::other;
  bool operator==(const JobResult&) const = default;

  // The record as a JSON object with the twelve fields in order (tips null for none, the kind by
  // its name), and back.
  core::Json to_json() const;
  static JobResult from_json(const core::Json& j);
};

// The picture suffixes, lower case with the leading dot.
inline const std::vector<std::string> IMAGE_EXTS = {".png", ".jpg",  ".jpeg", ".webp",
                                                    ".bmp", ".tif", ".tiff", ".gif"};

// The suffix of a file name: from its last dot to the end; none when that dot is the first or
// the last character of the name.
std::string suffix_of(const fs::path& p);
// Whether the file name's suffix, in lower case, is one of IMAGE_EXTS.
bool is_picture_name(const fs::path& p);

// A path as the user wrote it, normalized: one separator, no empty or "." components ("." for
// nothing left). ".." stays as written.
fs::path normalized(const fs::path& p);

// (picture path, base folder): the base folder is the folder against which the picture's place
// is mirrored in the output folder.
using PictureEntry = std::pair<fs::path, fs::path>;

// The pictures of the inputs, in input order: a file input counts when it is a picture (base:
// its parent folder); a folder input contributes its pictures (at every depth with `recursive`,
// not through linked folders), sorted component by component (base: the folder as given).
// Missing inputs contribute nothing. A picture reached twice is listed twice. With `output_dir`,
// a recursive search never enters that folder (compared as places) below an input folder: the
// output tree is never an input.
std::vector<PictureEntry> find_images(const std::vector<fs::path>& inputs, bool recursive = false,
                                      const std::optional<fs::path>& output_dir = std::nullopt);

// The refusal message when JPEG previews would be written into a folder that the batch reads
// pictures from; none when nothing is refused.
std::optional<std::string> previews_refused(const std::vector<fs::path>& inputs,
                                            const std::string& output_dir, bool recursive = false);

// The output file paths of a destination SVG for the formats: "svg" -> dst, "eps" and "jpg" ->
// dst with the suffix replaced, in that order.
std::vector<std::pair<std::string, fs::path>> output_paths(const fs::path& dst,
                                                           const std::vector<std::string>& formats);

struct Plan {
  std::vector<Job> jobs;
  std::vector<fs::path> skipped;
};

// One job per picture with its SVG path mirrored below `output_dir`. Two pictures with one stem
// get distinct names (logo.svg, logo.png.svg, then "logo.png (2).svg", ...). A picture whose
// outputs already exist is skipped unless `overwrite`. Throws ValueError when a JPEG preview
// would land in a folder that holds pictures of the batch.
Plan plan_jobs(const std::vector<PictureEntry>& images, const fs::path& output_dir,
               bool overwrite = false, const std::vector<std::string>& formats = {"svg"});

// The log file name, directly in the output folder.
inline constexpr const char* LOG_NAME = "vexel_svg_log.csv";
// Appends one CSV line per result to the log in `output_dir`, all in one append, with the header
// first when the file is empty (or new). A failed append leaves the file as it was and raises
// the file system's error ("[Errno 28] No space left on device: '<path>'"); a link or anything
// but a plain file in the log's place raises OSError and nothing is written. Returns the log's
// path, or none (touching nothing) for no results.
std::optional<fs::path> write_log(const fs::path& output_dir, const std::vector<JobResult>& results);

// The worker count for `cpus` processors (none or 0: 2 assumed) and `ram_gb` free gigabytes
// (none: unknown): cpus - 1 within 1..6, no more than the whole free gigabytes, at least 1.
int workers_for(std::optional<unsigned> cpus, std::optional<double> ram_gb);
// workers_for of this machine's processor count and free memory.
int default_workers();
// Free physical memory in gigabytes (2^30 bytes) from the kernel's estimate of available
// memory; none when it cannot be read.
std::optional<double> available_ram_gb();

// A flag that one thread (or the interrupt thread) sets and the batch layer reads.
class StopEvent {
 public:
  void set();
  bool is_set() const { return flag_.load(); }
  // Waits up to `seconds` or until set; returns is_set().
  bool wait_for(double seconds) const;
  // The flag itself, for work that polls it (core::StopScope).
  const std::atomic<bool>& flag() const { return flag_; }

 private:
  std::atomic<bool> flag_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

// Called with each reported result, the number reported so far (this one included), and the
// number of jobs; always on the thread that called the batch layer.
using ResultCallback = std::function<void(const JobResult&, int done, int total)>;

// The unit of work: converts one picture with the conversion seam and packs the outcome; an
// ordinary error becomes a failure result, never an exception.
JobResult convert_one(const std::string& src, const std::string& dst, const core::Json& options,
                      const std::vector<std::string>& formats = {"svg"});

// The named pool tasks of this module ("convert_one": args {"src", "dst", "options", "formats"},
// result the JobResult's JSON).
core::TaskTable tasks();

// Runs the jobs: in the calling process with one worker, else in a pool of
// min(workers or default_workers(), jobs) processes. Pooled out-of-memory failures are
// converted once more in the calling process after the pool has ended. The pooled conversions
// share the free memory (memory_budget.hpp): a job is handed to the pool, in job order, only
// when its need fits beside those of the running ones, and one that the whole free memory could
// not hold is left to the calling process like an out-of-memory failure. When the pool breaks,
// every job without a result is converted in the calling process, in job order. The stop event
// ends the run at once: nothing more is started or reported, an in-process trace stops at its
// next step, and the pool's workers are ended (one that is placing files finishes placing them
// first); nothing is retried. `options` is validated in place.
std::vector<JobResult> run_jobs(const std::vector<Job>& jobs, tracer::TraceOptions& options,
                                std::optional<int> workers = std::nullopt,
                                const ResultCallback& on_result = {},
                                const StopEvent* stop = nullptr,
                                const std::vector<std::string>& formats = {"svg"});
// The same with the options already as their validated key-value map.
std::vector<JobResult> run_jobs_map(const std::vector<Job>& jobs, const core::Json& opts,
                                    std::optional<int> workers = std::nullopt,
                                    const ResultCallback& on_result = {},
                                    const StopEvent* stop = nullptr,
                                    const std::vector<std::string>& formats = {"svg"});

struct WatchArgs {
  bool recursive = false;
  double interval = 2.0;
  std::optional<fs::path> done_dir;
  std::optional<int> workers;
  ResultCallback on_result;
  std::function<void(const std::string&)> on_status;
  StopEvent* stop = nullptr;
  std::vector<std::string> formats = {"svg"};
};

// Watches `input_dir` until the stop event is set: a picture whose non-zero size held over two
// scans is planned, converted and logged; one whose conversion failed is watched again once its
// size or modification time differs from when it was tried; with a done folder, each converted source is moved
// there (mirroring subfolders, never replacing a file). Throws ValueError before watching when
// JPEG previews would land in a source folder.
void watch_folder(const fs::path& input_dir, const fs::path& output_dir,
                  const tracer::TraceOptions& options, const WatchArgs& args);
// The same with the options as their validated key-value map.
void watch_folder_map(const fs::path& input_dir, const fs::path& output_dir, const core::Json& opts,
                      const WatchArgs& args);

// Moves `src` to `target` without ever replacing an existing file: when `target` exists the
// name becomes stem_<seconds>suffix, then stem_<seconds>_2suffix, ...; across file systems the
// file is copied (never over an existing one) and then removed. Returns the path used.
fs::path move_no_replace(const fs::path& src, const fs::path& target);

}  // namespace vexel_svg::batch
