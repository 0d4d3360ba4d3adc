// The application object: construction, the job queue and the job commands.
#include "vexel_svg/convert/system_text.hpp"
#include "vexel_svg/webapp/app.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/errors.hpp"
#include "nimbal_common/appdirs/appdirs.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/version.hpp"
#include "vexel_svg/webapp/app_detail.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

double system_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void make_folders(const fs::path& folder, unsigned mode) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    core::throw_os_error(EEXIST, folder.string());
  }
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) make_folders(parent, mode);
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    core::throw_os_error(err, folder.string());
  }
}

namespace {

// `n` bytes from the secure random source; `shape` may set fixed bits before they are written
// as lower-case hexadecimal digits.
template <std::size_t N, class Shape>
std::string random_hex(Shape shape) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw core::RuntimeError("libsodium cannot start");
  unsigned char b[N];
  randombytes_buf(b, sizeof b);
  shape(b);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

std::string new_job_id() {
  return random_hex<6>([](unsigned char*) {});
}

std::string uuid4_hex() {
  return random_hex<16>([](unsigned char* b) {
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the standard variant
  });
}

namespace {

// Whether something exists at `p` (links followed); a missing entry or a broken path is no,
// any other failure of the look-up (no permission) is an OS error.
bool exists_checked(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return true;
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) return false;
  core::throw_os_error(err, p.string());
}

std::string path_text(const fs::path& p) { return batch::normalized(p).string(); }

}  // namespace

// ---------------------------------------------------------------- construction

App::App(AppConfig cfg)
    : token_(nimbal_common::localserver::new_token()),
      clock_(cfg.clock ? std::move(cfg.clock) : Clock(system_clock)),
      make_pool_(cfg.make_pool ? std::move(cfg.make_pool) : PoolFactory([](int n) {
        return std::make_unique<core::Pool>(n);
      })),
      idle_exit_(cfg.idle_exit),
      settings_(read_settings()) {
  workers_ = cfg.workers && *cfg.workers != 0 ? *cfg.workers : batch::default_workers();
  if (workers_ < 1) workers_ = 1;
  last_seen_ = now();
  phone_ = std::make_unique<nimbal_common::phone::PhoneLink>(
      PRODUCT_NAME, nimbal_common::appdirs::app_dir(APP_NAME) / PHONE_STORE_NAME, PHONE_PORT);
}

App::~App() {
  close();
  reap_watch_threads(true);
  // Pools end here, off their own threads: each waits for its running conversions, whose
  // completions still find this object whole (and start nothing, the app being closed).
  std::unique_ptr<core::Pool> last;
  std::vector<std::unique_ptr<core::Pool>> old;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    last = std::move(pool_);
  }
  last.reset();
  {
    std::unique_lock<std::mutex> g(retiring_mu_);
    retiring_cv_.wait(g, [this] { return retiring_ == 0; });
  }
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      if (retired_.empty()) break;
      old = std::move(retired_);
      retired_.clear();
    }
    old.clear();
  }
}

std::optional<std::string> App::start_page() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return start_page_;
}

void App::set_start_page(const std::string& page) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  start_page_ = page;
}

// ---------------------------------------------------------------- the queue

fs::path App::_dst_for(const std::string& name, const fs::path& out,
                       const std::vector<std::string>& fmts) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const std::string stem = result_stem(name);
  // The stem holds no separator and is no "." or "..", so a candidate's key is the folder's key
  // and the file name's own.
  const std::string folder_key = dst_key(out / "x");
  const std::string prefix = folder_key.substr(0, folder_key.size() - 1);
  for (long long n = 1;; ++n) {
    const std::string file = n == 1 ? stem + ".svg" : stem + " (" + std::to_string(n) + ").svg";
    const fs::path candidate = out / file;
    const std::string key = prefix + dst_key(file);
    if (reserved_.count(key)) continue;
    bool taken = false;
    for (const auto& [fmt, file] : convert::output_paths(candidate, fmts))
      if (exists_checked(file)) {
        taken = true;
        break;
      }
    if (taken) continue;
    reserved_.insert(key);
    return candidate;
  }
}

std::string App::free_job_id() const {
  std::string id = new_job_id();
  while (jobs_.count(id)) id = new_job_id();
  return id;
}

void App::list(WebJob job) {
  order_.push_back(job.id);
  const std::string id = job.id;
  jobs_[id] = std::move(job);
}

WebJob App::add(const fs::path& src, const std::string& name, const std::string& job_preset,
                bool uploaded, const std::optional<fs::path>& out, bool held, JobOrigin origin) {
  WebJob job;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    job.id = free_job_id();
    job.name = name;
    job.src = path_text(src);
    job.uploaded = uploaded;
    if (out) job.out = path_text(*out);
    job.preset = is_shown_preset(job_preset) ? job_preset : settings_.preset;
    job.status = held ? JobStatus::held : JobStatus::queued;
    job.origin = origin;
    job.formats = {"svg"};
    job.formats.insert(job.formats.end(), settings_.formats.begin(), settings_.formats.end());
    job.split = settings_.split;
    job.abut = settings_.abut;
    job.remove_bg = settings_.remove_bg;
    list(job);
  }
  _pump();
  return job;
}

void App::_pump() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (closed_) return;
  // The walk goes over a copy: a nested pump (a completion that runs at once) may change order.
  const std::vector<std::string> ids = order_;
  for (const std::string& jid : ids) {
    if (running_ >= workers_) return;
    auto it = jobs_.find(jid);
    if (it == jobs_.end()) continue;
    WebJob& job = it->second;
    if (job.status != JobStatus::queued) continue;
    // Memory first: a job that waits for it holds no name yet.
    batch::MemoryBudget::Share share;
    const std::optional<convert::MemoryNeed> need = need_of(job);
    const batch::MemoryBudget::Verdict verdict = budget_.reserve(batch::reserved_need(need), share);
    // The jobs behind it wait too: a stream of small pictures never keeps a large one waiting.
    if (verdict == batch::MemoryBudget::Verdict::wait) return;
    needs_.erase(jid);
    if (verdict == batch::MemoryBudget::Verdict::never) {
      // The conversion's own refusal, against the free memory the budget measured.
      job.status = JobStatus::failed;
      try {
        if (need) need->refuse_beyond(budget_.budget());
        job.message = _friendly(core::ErrorKind::out_of_memory, "MemoryError");
      } catch (const std::exception& e) {
        job.message = _friendly(e);
      }
      continue;
    }
    const fs::path folder = job.own_out() ? fs::path(*job.own_out()) : settings_.output;
    fs::path dst;
    try {
      make_folders(folder);
      dst = _dst_for(job.name, folder, job.formats);
    } catch (const core::OSError& e) {
      job.status = JobStatus::failed;
      job.message = std::string("Folder hasil tidak bisa dipakai: ") + convert::system_text(e);
      continue;
    }
    shares_[jid] = std::move(share);
    submit_job(job, dst);
  }
}

std::optional<convert::MemoryNeed> App::need_of(const WebJob& job) {
  auto known = needs_.find(job.id);
  if (known != needs_.end() && known->second.first == job.preset) return known->second.second;
  auto need = convert::conversion_need(job.src, tracer::TraceOptions::for_preset(job.preset));
  needs_[job.id] = {job.preset, need};
  return need;
}

void App::submit_job(WebJob& job, const fs::path& dst) {
  tracer::TraceOptions opts = tracer::TraceOptions::for_preset(job.preset);
  Json options = opts.validate().to_dict();
  options["split_icons"] = job.split;
  options["abut"] = job.abut;
  options["remove_bg"] = job.remove_bg;
  job.status = JobStatus::running;
  job.started = now();
  job.dst = dst.string();
  ++running_;
  Json args = {{"src", job.src},
               {"dst", dst.string()},
               {"options", std::move(options)},
               {"formats", job.formats}};
  // The job id is bound into the callback now; the record may be gone when it runs.
  const std::string jid = job.id;
  auto on_done = [this, jid](const core::FuturePtr& f) { _finished(jid, f); };
  for (int attempt = 0;; ++attempt) {
    try {
      if (!pool_) pool_ = make_pool_(workers_);
      const core::Pool* used = pool_.get();
      submitted_to_[jid] = used;
      pool_->submit("convert_one", args, on_done);
      return;
    } catch (const std::exception& e) {
      // A broken or shut-down pool (or one that cannot start) gets replaced once. When the fresh
      // one refuses too, the job fails instead of staying "running" for ever.
      submitted_to_.erase(jid);
      retire_pool();
      if (attempt == 0) continue;
      job.status = JobStatus::failed;
      job.message = _friendly(e);
      --running_;
      reserved_.erase(dst_key(dst));
      shares_.erase(jid);
      return;
    }
  }
}

void App::retire_pool() {
  if (!pool_) return;
  pool_->shutdown(false);
  // A retired pool holds its pipes and its thread until it is destroyed, and that cannot happen
  // here: this may be the pool's own thread, or one holding the lock its completions need. Kept
  // until the app ends, every broken pool would keep its files open for the rest of the session.
  // So a thread of its own waits for it and destroys it; the destructor waits for those threads,
  // since the pool's completions still use this object.
  {
    std::lock_guard<std::mutex> g(retiring_mu_);
    ++retiring_;
  }
  core::Pool* p = pool_.release();  // owned by the thread below, or kept when there is none
  try {
    std::thread([this, p] {
      delete p;
      std::lock_guard<std::mutex> g(retiring_mu_);
      if (--retiring_ == 0) retiring_cv_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: destroyed with the app, as before.
    retired_.emplace_back(p);
    std::lock_guard<std::mutex> g(retiring_mu_);
    --retiring_;
  }
}

void App::_finished(const std::string& jid, const core::FuturePtr& fut) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    --running_;
    shares_.erase(jid);  // however it ended, its memory is free for the next
    const core::Pool* used = nullptr;
    if (auto s = submitted_to_.find(jid); s != submitted_to_.end()) {
      used = s->second;
      submitted_to_.erase(s);
    }
    auto it = jobs_.find(jid);
    if (it != jobs_.end()) {
      WebJob& job = it->second;
      reserved_.erase(job.dst ? dst_key(*job.dst) : "");
      try {
        const batch::JobResult r = batch::JobResult::from_json(fut->get());
        if (r.ok) {
          job.status = JobStatus::done;
          job.seconds = round_tenth(r.seconds);
          job.paths = r.paths;
          job.anchors = r.anchors;
          job.colors = r.colors;
          job.icons = r.icons;
          job.chosen = r.preset;
          job.tips = r.tips.value_or(std::vector<std::string>{});
        } else {
          job.status = JobStatus::failed;
          job.message = _friendly(r.kind, r.message);
        }
      } catch (const std::exception& e) {
        job.status = JobStatus::failed;
        job.message = _friendly(e);
        // The pool broke under this task: the next job gets a fresh one. A worker lost alone
        // (killed, out of memory) fails only this job; its pool has replaced it and keeps
        // serving. A pool that was already replaced is left alone.
        if (pool_ && pool_.get() == used && pool_->broken()) retire_pool();
      }
    }
  }
  _pump();
}

// ---------------------------------------------------------------- job commands

bool App::convert(const std::string& jid, const std::optional<std::string>& new_preset) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = jobs_.find(jid);
    if (it == jobs_.end() || it->second.status != JobStatus::held) return false;
    if (new_preset && is_shown_preset(*new_preset)) it->second.preset = *new_preset;
    it->second.status = JobStatus::queued;
  }
  _pump();
  return true;
}

bool App::cancel(const std::string& jid) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = jobs_.find(jid);
  if (it == jobs_.end() || it->second.status != JobStatus::queued) return false;
  it->second.status = JobStatus::cancelled;
  needs_.erase(jid);
  if (it->second.uploaded) _unlink(it->second.src);
  return true;
}

bool App::forget(const std::string& jid, bool keep_source) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = jobs_.find(jid);
  if (it == jobs_.end()) return false;
  // Queued and running jobs stay: a conversion may still start or write for them.
  const JobStatus status = it->second.status;
  if (status == JobStatus::queued || status == JobStatus::running) return false;
  const WebJob job = std::move(it->second);
  jobs_.erase(it);
  order_.erase(std::find(order_.begin(), order_.end(), jid));
  if (job.uploaded && !keep_source) _unlink(job.src);
  return true;
}

std::optional<WebJob> App::retry(const std::string& jid) {
  WebJob job;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = jobs_.find(jid);
    if (it == jobs_.end() || it->second.status != JobStatus::failed) return std::nullopt;
    job = it->second;
    std::error_code ec;
    if (!fs::exists(job.src, ec)) return std::nullopt;
    forget(jid, true);
  }
  std::optional<fs::path> out;
  if (auto own = job.own_out()) out = fs::path(*own);
  return add(job.src, job.name, job.preset, job.uploaded, out);
}

// open_svg and poles_save: editor_calls.cpp.

std::optional<WebJob> App::job(const std::string& jid) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = jobs_.find(jid);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

void App::set_colors(const std::string& jid, long long colors) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (auto it = jobs_.find(jid); it != jobs_.end()) it->second.colors = colors;
}

Json App::snapshot() {
  const double t = now();
  std::lock_guard<std::recursive_mutex> g(lock_);
  Json rows = Json::array();
  for (const std::string& jid : order_) rows.push_back(jobs_.at(jid).row(t, settings_.output));
  return rows;
}

bool App::busy() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (const auto& [id, job] : jobs_)
    if (job.status == JobStatus::queued || job.status == JobStatus::running) return true;
  return false;
}

Json App::state() {
  Json st = Json::object();
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    st["product"] = PRODUCT_NAME;
    st["version"] = version;
    st["output"] = settings_.output.string();
    st["preset"] = settings_.preset;
    st["formats"] = settings_.formats;
    st["split"] = settings_.split;
    st["abut"] = settings_.abut;
    st["remove_bg"] = settings_.remove_bg;
    st["workers"] = workers_;
  }
  st["watch"] = watch_state();
  st["phone"] = phone_->brief();
  return st;
}

// ---------------------------------------------------------------- idle exit and shutdown

void App::seen() {
  last_seen_ = now();
  bye_at_ = 0.0;
}

void App::bye() { bye_at_ = now(); }

bool App::should_exit() {
  if (busy()) return false;
  const double t = now();
  const double bye = bye_at_.load();
  if (bye != 0.0 && t - bye > nimbal_common::localserver::BYE_GRACE) return true;
  return t - last_seen_.load() > idle_exit_;
}

void App::close() {
  watch(false);
  phone_->stop();
  std::unique_ptr<core::Pool> pool;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    closed_ = true;
    pool = std::move(pool_);
  }
  // The program is ending (the loop ends early only on a quit): running conversions are ended
  // too, not waited for, or a quit would leave the process tracing on for minutes after its
  // port closed. A worker that is placing a result set finishes placing it first, so each set
  // is whole or not there. Their completions take the lock, hence the wait outside it.
  if (pool) pool->terminate();
  pool.reset();
  editor().shutdown_pool();
  std::vector<std::string> uploads;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (const auto& [id, job] : jobs_)
      if (job.uploaded) uploads.push_back(job.src);
  }
  for (const std::string& src : uploads) _unlink(src);
}

}  // namespace vexel_svg::webapp
