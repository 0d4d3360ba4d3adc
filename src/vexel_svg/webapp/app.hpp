#pragma once
// The application object behind the web page: the session token, the page's settings (kept in
// the settings file), the job table and queue that feed a pool of worker processes, the
// downloads-folder watch, the phone link and the clock of the idle exit.
//
// Threads that reach it: the local server's request threads, the phone server's request
// threads, the pool's completion thread and the watch thread. Everything they share is guarded
// by the App's own re-entrant lock: the job table and order, the reserved names, the running
// count and the running jobs' shares of the memory budget, the pool, every job record, the
// settings and the watch's stop event and note. Only the time of the last request and of the
// goodbye are atomic numbers that need no lock. Callers never hold the lock: every operation
// takes it where it needs it and hands out copies, which a caller may keep across a dialog, a
// file or the editor.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/pool.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "nimbal_common/phone/link.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/memory_budget.hpp"
#include "vexel_svg/webapp/job.hpp"
#include "vexel_svg/webapp/webapp.hpp"

namespace vexel_svg::webapp {

// A fresh job id: 12 lower-case hexadecimal digits from the secure random source.
std::string new_job_id();
// The 32 lower-case hexadecimal digits of a fresh random (version 4) UUID.
std::string uuid4_hex();

// Wall-clock seconds since the epoch.
using Clock = std::function<double()>;
// Makes the conversion pool of `workers` processes; throws when it cannot.
using PoolFactory = std::function<std::unique_ptr<core::Pool>(int workers)>;

struct AppConfig {
  std::optional<int> workers{};  // absent or 0: batch::default_workers(); at least 1
  // Seconds of silence after which the app ends itself (strictly more than this).
  double idle_exit = nimbal_common::localserver::IDLE_EXIT;
  Clock clock{};                 // null: the system's wall clock
  PoolFactory make_pool{};       // null: worker processes of this executable
};

// The settings file: app_dir(APP_NAME) / SETTINGS_NAME.
fs::path settings_file();
// The default output folder: a "nimbalSVG" folder inside the documents folder when there is
// one, else the documents folder's "nimbalVector". The documents folder is the desktop's own
// (user-dirs.dirs), else ~/Documents, else the home folder. Creates nothing.
fs::path default_output();
// The user's downloads folder: the desktop's own (user-dirs.dirs) when it exists, else
// ~/Downloads when it exists, else the home folder.
fs::path downloads_dir();

// The page's settings, kept in the settings file between runs.
struct Settings {
  fs::path output;                   // default output folder of new jobs
  std::string last_input;            // folder last used in the picture dialogs
  std::string last_svg;              // folder last used in the open-SVG dialog
  std::string preset = "auto";       // preset of new jobs, one of PRESETS_SHOWN
  std::vector<std::string> formats;  // extra formats of new jobs, in EXTRA_FORMATS order
  bool split = false;
  bool abut = false;
  bool remove_bg = false;
  fs::path watch_dir;                // the folder the downloads watch scans
  bool watch_auto = false;           // watched pictures are converted at once, not held
  bool phone_wanted = false;         // the phone link comes on at start
};

class App : public nimbal_common::localserver::ServedApp {
 public:
  explicit App(AppConfig cfg = {});
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- what the local server asks
  std::string token() const override { return token_; }
  std::optional<std::string> start_page() const override;
  void set_start_page(const std::string& page);
  bool should_exit() override;
  void close() override;

  // ---- settings kept between runs
  Settings settings() const;
  // Applies `change` to the settings, then saves them; returns the settings as changed, and in
  // `saved` (when given) whether the file now holds them.
  Settings change_settings(const std::function<void(Settings&)>& change, bool* saved = nullptr);
  // Writes the settings file from the current settings (whole file, through a temporary file,
  // owner-only); false when it could not be written (the settings stay in effect for this run).
  // Concurrent saves never mix: the newest state wins.
  bool save_settings();
  // {"product", "version", "output", "preset", "formats", "split", "abut", "remove_bg",
  //  "workers", "watch", "phone"}.
  core::Json state();

  // ---- the job queue
  // A destination for a picture named `name` in `out` that is neither reserved nor present
  // with any of its output files for `formats`; reserved before it is returned. OS errors of
  // the existence checks pass to the caller.
  fs::path _dst_for(const std::string& name, const fs::path& out,
                    const std::vector<std::string>& formats = {});
  // Lists a new job (held or queued) and starts queued jobs; returns a copy of the record.
  WebJob add(const fs::path& src, const std::string& name, const std::string& preset,
             bool uploaded, const std::optional<fs::path>& out = std::nullopt, bool held = false,
             JobOrigin origin = JobOrigin::page);

  // ---- the job list
  // A copy of the job record; absent for an unknown id.
  std::optional<WebJob> job(const std::string& jid) const;
  // The job list rows, in list order; whether any job is queued or running.
  core::Json snapshot();
  bool busy();
  // The colour count of a job whose result was recoloured (nothing for an unknown id).
  void set_colors(const std::string& jid, long long colors);

  // ---- job commands; a command on an unknown id or a status it does not accept is refused
  bool convert(const std::string& jid, const std::optional<std::string>& preset = std::nullopt);
  bool cancel(const std::string& jid);
  bool forget(const std::string& jid, bool keep_source = false);
  std::optional<WebJob> retry(const std::string& jid);
  // The object editor's two operations on the job list.
  // A finished SVG as a done job (origin open): the done job of the same file already listed
  // (first in order, paths compared resolved), else a new one appended. The scan is repeated
  // under the lock just before the insertion, so two opens of one file at the same moment make
  // one job. With `find_source` false no local picture is adopted as the job's source: an SVG
  // uploaded from a phone must not make the source route send a picture of this computer to
  // the phone. Raises the errors of reading the SVG and the refusal of an SVG without shapes;
  // the job list is unchanged then.
  WebJob open_svg(const fs::path& svg, const std::optional<std::string>& name = std::nullopt,
                  bool find_source = true);
  // The save request `body` on the done job `job`: on success the job's counts are updated (a
  // replacement) or a new finished job (origin poles) is appended and its id added to the
  // reply. Returns the reply record.
  core::Json poles_save(const WebJob& job, const core::Json& body);

  // ---- downloads-folder watch
  core::Json watch_state();  // {"on", "folder", "auto", "note"}
  void watch(bool on);
  // The pictures directly in `folder` (name -> path, listing order); OS errors pass through.
  static std::vector<std::pair<std::string, fs::path>> _pictures(const fs::path& folder);

  // ---- phone link
  nimbal_common::phone::PhoneLink& phone() const { return *phone_; }
  // Switches the phone link on (its server, with the web API behind the phone side's gate) or
  // off; true when the asked state was reached. With `remember` the outcome is kept in the
  // settings (phone_wanted: on and reached) and saved.
  bool phone_switch(bool on, bool remember = true);

  // ---- native dialogs: one at a time, held for as long as the dialog is open
  std::unique_lock<std::mutex> hold_dialog() { return std::unique_lock<std::mutex>(dialog_lock_); }

  // ---- idle exit
  void seen();  // a token-checked API request arrived
  void bye();   // the page said goodbye (after seen)

  double now() const { return clock_(); }

 private:
  friend struct AppInternals;

  // Starts queued jobs, in list order, while fewer than `workers_` run and the memory budget
  // holds the next one's need beside the running ones'; a job it cannot hold yet waits, with
  // the jobs behind it, and one it could never hold fails with the memory refusal.
  void _pump();
  // The memory need of a queued job (read once per preset). Call with the lock.
  std::optional<convert::MemoryNeed> need_of(const WebJob& job);
  // Takes a finished conversion back (the pool's completion callback).
  void _finished(const std::string& jid, const core::FuturePtr& fut);
  void _watch_loop(const fs::path& folder, const std::shared_ptr<batch::StopEvent>& stop);
  // Submits one job (pool made on first need); a refused submission gets one fresh pool.
  void submit_job(WebJob& job, const fs::path& dst);
  // The current pool is no longer used: it finishes its tasks in the background.
  void retire_pool();
  void reap_watch_threads(bool all);
  // A job id that no listed job has. Call with the lock.
  std::string free_job_id() const;
  // Appends a job to the table and the order. Call with the lock.
  void list(WebJob job);
  // The first done job in list order whose result is the file `key` names. Call with the lock.
  std::optional<WebJob> listed_result(const std::string& key) const;

  const std::string token_;
  Clock clock_;
  PoolFactory make_pool_;
  const double idle_exit_;
  // Guards everything below but the atomics, the dialog lock and the phone link (which has a
  // lock of its own and is made once).
  mutable std::recursive_mutex lock_;
  std::unordered_map<std::string, WebJob> jobs_;  // id -> record
  std::vector<std::string> order_;                // display order, oldest first
  std::unordered_set<std::string> reserved_;      // dst_key of handed-out destinations
  Settings settings_;
  std::shared_ptr<batch::StopEvent> watch_stop_;  // null when no watch runs
  std::string watch_note_;
  int workers_ = 1;
  int running_ = 0;
  std::unique_ptr<core::Pool> pool_;
  std::optional<std::string> start_page_;
  bool closed_ = false;  // after close() no conversion is started
  std::unordered_map<std::string, const core::Pool*> submitted_to_;  // running job -> its pool
  // The free memory that the running conversions share, and what each holds of it.
  batch::MemoryBudget budget_;
  std::unordered_map<std::string, batch::MemoryBudget::Share> shares_;  // running job -> share
  // Queued job -> the preset its need was read for, and that need.
  std::unordered_map<std::string, std::pair<std::string, std::optional<convert::MemoryNeed>>>
      needs_;
  std::vector<std::unique_ptr<core::Pool>> retired_;  // ended on their own, destroyed last

  std::atomic<double> last_seen_;
  std::atomic<double> bye_at_{0.0};
  std::mutex dialog_lock_;
  std::unique_ptr<nimbal_common::phone::PhoneLink> phone_;
  // Retired pools being destroyed on threads of their own; the destructor waits for them.
  std::mutex retiring_mu_;
  std::condition_variable retiring_cv_;
  int retiring_ = 0;
  std::mutex settings_mu_;
  uint64_t settings_made_ = 0, settings_written_ = 0;
  struct WatchThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex threads_mu_;
  std::vector<WatchThread> watch_threads_;
};

}  // namespace vexel_svg::webapp
