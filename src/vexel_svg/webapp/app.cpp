// The application object: construction, the job queue and the job commands.
#include "vexel_svg/webapp/app.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/errors.hpp"
#include "nimbal_common/appdirs/appdirs.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/version.hpp"
#include "vexel_svg/webapp/app_detail.hpp"
#include "vexel_svg/webapp/editor_seam.hpp"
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

// A stored text that is present, a text and not empty.
std::optional<std::string> text_key(const Json& m, const char* key) {
  if (m.contains(key) && m[key].is_string() && !m[key].get<std::string>().empty())
    return m[key].get<std::string>();
  return std::nullopt;
}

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

Json string_list(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

// ---------------------------------------------------------------- construction

App::App(AppConfig cfg)
    : token_(nimbal_common::localserver::new_token()),
      idle_exit(cfg.idle_exit),
      clock_(cfg.clock ? std::move(cfg.clock) : Clock(system_clock)),
      make_pool_(cfg.make_pool ? std::move(cfg.make_pool) : PoolFactory([](int n) {
        return std::make_unique<core::Pool>(n);
      })) {
  const Json s = _load_settings();
  if (auto v = text_key(s, "output")) output = *v;
  else output = default_output();
  if (auto v = text_key(s, "last_input")) last_input = *v;
  if (auto v = text_key(s, "last_svg")) last_svg = *v;
  preset = "auto";
  if (s.contains("preset") && s["preset"].is_string() &&
      is_shown_preset(s["preset"].get<std::string>()))
    preset = s["preset"].get<std::string>();
  if (s.contains("formats") && s["formats"].is_array())
    for (std::string_view f : EXTRA_FORMATS)
      for (const auto& item : s["formats"])
        if (item.is_string() && item.get<std::string>() == f) {
          formats.emplace_back(f);
          break;
        }
  split = truthy_key(s, "split");
  abut = truthy_key(s, "abut");
  remove_bg = truthy_key(s, "remove_bg");
  if (auto v = text_key(s, "watch_dir")) watch_dir = *v;
  else watch_dir = downloads_dir();
  watch_auto = truthy_key(s, "watch_auto");

  workers = cfg.workers && *cfg.workers != 0 ? *cfg.workers : batch::default_workers();
  if (workers < 1) workers = 1;
  last_seen = now();
  phone = std::make_unique<nimbal_common::phone::PhoneLink>(
      PRODUCT_NAME, nimbal_common::appdirs::app_dir(APP_NAME) / PHONE_STORE_NAME, PHONE_PORT);
  phone_wanted = truthy_key(s, "phone");
}

App::~App() {
  close();
  reap_watch_threads(true);
  // Pools end here, off their own threads: each waits for its running conversions, whose
  // completions still find this object whole (and start nothing, the app being closed).
  std::unique_ptr<core::Pool> last;
  std::vector<std::unique_ptr<core::Pool>> old;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    last = std::move(pool);
  }
  last.reset();
  {
    std::unique_lock<std::mutex> g(retiring_mu_);
    retiring_cv_.wait(g, [this] { return retiring_ == 0; });
  }
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> g(lock);
      if (retired_.empty()) break;
      old = std::move(retired_);
      retired_.clear();
    }
    old.clear();
  }
}

std::optional<std::string> App::start_page() const {
  std::lock_guard<std::recursive_mutex> g(lock);
  return start_page_;
}

// ---------------------------------------------------------------- the queue

fs::path App::_dst_for(const std::string& name, const fs::path& out,
                       const std::vector<std::string>& fmts) {
  std::lock_guard<std::recursive_mutex> g(lock);
  const std::string stem = result_stem(name);
  // The stem holds no separator and is no "." or "..", so a candidate's key is the folder's key
  // and the file name's own.
  const std::string folder_key = dst_key(out / "x");
  const std::string prefix = folder_key.substr(0, folder_key.size() - 1);
  for (long long n = 1;; ++n) {
    const std::string file = n == 1 ? stem + ".svg" : stem + " (" + std::to_string(n) + ").svg";
    const fs::path candidate = out / file;
    const std::string key = prefix + dst_key(file);
    if (reserved.count(key)) continue;
    bool taken = false;
    for (const auto& [fmt, file] : convert::output_paths(candidate, fmts))
      if (exists_checked(file)) {
        taken = true;
        break;
      }
    if (taken) continue;
    reserved.insert(key);
    return candidate;
  }
}

Json App::add(const fs::path& src, const std::string& name, const std::string& job_preset,
              bool uploaded, const std::optional<fs::path>& out, bool held,
              const std::string& origin) {
  Json job;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    std::string id = new_job_id();
    while (jobs.count(id)) id = new_job_id();
    std::vector<std::string> fmts{"svg"};
    fmts.insert(fmts.end(), formats.begin(), formats.end());
    job = Json::object();
    job["id"] = id;
    job["name"] = name;
    job["src"] = path_text(src);
    job["uploaded"] = uploaded;
    job["out"] = out ? Json(path_text(*out)) : Json(nullptr);
    job["preset"] = is_shown_preset(job_preset) ? job_preset : preset;
    job["status"] = held ? "held" : "queued";
    job["origin"] = origin;
    job["formats"] = string_list(fmts);
    job["split"] = split;
    job["abut"] = abut;
    job["remove_bg"] = remove_bg;
    job["icons"] = 0;
    job["chosen"] = "";
    job["tips"] = Json::array();
    job["started"] = nullptr;
    job["seconds"] = nullptr;
    job["dst"] = nullptr;
    job["paths"] = 0;
    job["anchors"] = 0;
    job["colors"] = 0;
    job["message"] = "";
    jobs[id] = job;
    order.push_back(id);
  }
  _pump();
  return job;
}

void App::_pump() {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (closed_) return;
  // The walk goes over a copy: a nested pump (a completion that runs at once) may change order.
  const std::vector<std::string> ids = order;
  for (const std::string& jid : ids) {
    if (running >= workers) return;
    auto it = jobs.find(jid);
    if (it == jobs.end()) continue;
    Json& job = it->second;
    if (job["status"] != "queued") continue;
    fs::path folder = output;
    if (job["out"].is_string() && !job["out"].get<std::string>().empty())
      folder = job["out"].get<std::string>();
    fs::path dst;
    try {
      make_folders(folder);
      dst = _dst_for(job["name"].get<std::string>(), folder,
                     job["formats"].get<std::vector<std::string>>());
    } catch (const core::OSError& e) {
      job["status"] = "failed";
      job["message"] = std::string("Folder hasil tidak bisa dipakai: ") + e.what();
      continue;
    }
    submit_job(jid, job, dst);
  }
}

void App::submit_job(const std::string& jid, Json& job, const fs::path& dst) {
  tracer::TraceOptions opts = tracer::TraceOptions::for_preset(job["preset"].get<std::string>());
  Json options = opts.validate().to_dict();
  options["split_icons"] = job["split"];
  options["abut"] = job["abut"];
  options["remove_bg"] = job["remove_bg"];
  job["status"] = "running";
  job["started"] = now();
  job["dst"] = dst.string();
  ++running;
  Json args = {{"src", job["src"]},
               {"dst", dst.string()},
               {"options", std::move(options)},
               {"formats", job["formats"]}};
  // The job id is bound into the callback now; the record may be gone when it runs.
  auto on_done = [this, jid](const core::FuturePtr& f) { _finished(jid, f); };
  for (int attempt = 0;; ++attempt) {
    try {
      if (!pool) pool = make_pool_(workers);
      const core::Pool* used = pool.get();
      submitted_to_[jid] = used;
      pool->submit("convert_one", args, on_done);
      return;
    } catch (const std::exception& e) {
      // A broken or shut-down pool (or one that cannot start) gets replaced once. When the fresh
      // one refuses too, the job fails instead of staying "running" for ever.
      submitted_to_.erase(jid);
      retire_pool();
      if (attempt == 0) continue;
      job["status"] = "failed";
      job["message"] = _friendly(e);
      --running;
      reserved.erase(dst_key(dst));
      return;
    }
  }
}

void App::retire_pool() {
  if (!pool) return;
  pool->shutdown(false);
  // A retired pool holds its pipes and its thread until it is destroyed, and that cannot happen
  // here: this may be the pool's own thread, or one holding the lock its completions need. Kept
  // until the app ends, every broken pool would keep its files open for the rest of the session.
  // So a thread of its own waits for it and destroys it; the destructor waits for those threads,
  // since the pool's completions still use this object.
  {
    std::lock_guard<std::mutex> g(retiring_mu_);
    ++retiring_;
  }
  core::Pool* p = pool.release();  // owned by the thread below, or kept when there is none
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
    std::lock_guard<std::recursive_mutex> g(lock);
    --running;
    const core::Pool* used = nullptr;
    if (auto s = submitted_to_.find(jid); s != submitted_to_.end()) {
      used = s->second;
      submitted_to_.erase(s);
    }
    auto it = jobs.find(jid);
    if (it != jobs.end()) {
      Json& job = it->second;
      reserved.erase(job["dst"].is_string() ? dst_key(job["dst"].get<std::string>()) : "");
      try {
        const batch::JobResult r = batch::JobResult::from_json(fut->get());
        if (r.ok) {
          job["status"] = "done";
          job["seconds"] = round_tenth(r.seconds);
          job["paths"] = r.paths;
          job["anchors"] = r.anchors;
          job["colors"] = r.colors;
          job["icons"] = r.icons;
          job["chosen"] = r.preset;
          job["tips"] = string_list(r.tips.value_or(std::vector<std::string>{}));
        } else {
          job["status"] = "failed";
          job["message"] = _friendly(r.kind, r.message);
        }
      } catch (const std::exception& e) {
        job["status"] = "failed";
        job["message"] = _friendly(e);
        // The pool broke under this task (or dropped it): the next job gets a fresh one. A pool
        // that was already replaced is left alone.
        if (pool && pool.get() == used) retire_pool();
      }
    }
  }
  _pump();
}

// ---------------------------------------------------------------- job commands

bool App::convert(const std::string& jid, const std::optional<std::string>& new_preset) {
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = jobs.find(jid);
    if (it == jobs.end() || it->second["status"] != "held") return false;
    if (new_preset && is_shown_preset(*new_preset)) it->second["preset"] = *new_preset;
    it->second["status"] = "queued";
  }
  _pump();
  return true;
}

bool App::cancel(const std::string& jid) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto it = jobs.find(jid);
  if (it == jobs.end() || it->second["status"] != "queued") return false;
  it->second["status"] = "cancelled";
  if (it->second["uploaded"].get<bool>()) _unlink(it->second["src"].get<std::string>());
  return true;
}

bool App::forget(const std::string& jid, bool keep_source) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto it = jobs.find(jid);
  if (it == jobs.end()) return false;
  const std::string status = it->second["status"].get<std::string>();
  if (status != "done" && status != "failed" && status != "cancelled" && status != "held")
    return false;
  const Json job = std::move(it->second);
  jobs.erase(it);
  order.erase(std::find(order.begin(), order.end(), jid));
  if (job["uploaded"].get<bool>() && !keep_source) _unlink(job["src"].get<std::string>());
  return true;
}

std::optional<Json> App::retry(const std::string& jid) {
  Json job;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = jobs.find(jid);
    if (it == jobs.end() || it->second["status"] != "failed") return std::nullopt;
    job = it->second;
    std::error_code ec;
    if (!fs::exists(job["src"].get<std::string>(), ec)) return std::nullopt;
    forget(jid, true);
  }
  std::optional<fs::path> out;
  if (job["out"].is_string() && !job["out"].get<std::string>().empty())
    out = fs::path(job["out"].get<std::string>());
  return add(job["src"].get<std::string>(), job["name"].get<std::string>(),
             job["preset"].get<std::string>(), job["uploaded"].get<bool>(), out);
}

// open_svg and poles_save: editor_calls.cpp.

Json App::snapshot() {
  const double t = now();
  std::lock_guard<std::recursive_mutex> g(lock);
  Json rows = Json::array();
  for (const std::string& jid : order) {
    const Json& job = jobs.at(jid);
    Json row = Json::object();
    for (const char* key : {"id", "name", "preset", "status", "seconds", "paths", "anchors",
                            "colors", "message", "formats", "icons", "chosen", "tips", "origin"})
      row[key] = job[key];
    row["nosrc"] = job.contains("nosrc") && job["nosrc"].is_boolean() && job["nosrc"].get<bool>();
    row["elapsed"] = job["status"] == "running" && job["started"].is_number()
                         ? Json(round_tenth(t - job["started"].get<double>()))
                         : Json(nullptr);
    if (job["dst"].is_string()) {
      const fs::path dst = job["dst"].get<std::string>();
      row["file"] = dst.filename().string();
      const std::string folder = dst.parent_path().string();
      row["folder"] = folder.empty() ? "." : folder;
    } else {
      row["file"] = "";
      row["folder"] = job["out"].is_string() && !job["out"].get<std::string>().empty()
                          ? job["out"].get<std::string>()
                          : output.string();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool App::busy() {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (const auto& [id, job] : jobs)
    if (job["status"] == "queued" || job["status"] == "running") return true;
  return false;
}

Json App::state() {
  Json st = Json::object();
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    st["product"] = PRODUCT_NAME;
    st["version"] = version;
    st["output"] = output.string();
    st["preset"] = preset;
    st["formats"] = string_list(formats);
    st["split"] = split;
    st["abut"] = abut;
    st["remove_bg"] = remove_bg;
    st["workers"] = workers;
  }
  st["watch"] = watch_state();
  st["phone"] = phone->brief();
  return st;
}

// ---------------------------------------------------------------- idle exit and shutdown

void App::seen() {
  last_seen = now();
  bye_at = 0.0;
}

void App::bye() { bye_at = now(); }

bool App::should_exit() {
  if (busy()) return false;
  const double t = now();
  const double bye = bye_at.load();
  if (bye != 0.0 && t - bye > nimbal_common::localserver::BYE_GRACE) return true;
  return t - last_seen.load() > idle_exit;
}

void App::close() {
  watch(false);
  phone->stop();
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    closed_ = true;
    if (pool) pool->shutdown(false, true);
  }
  editor().shutdown_pool();
  std::vector<Json> copy;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    for (const auto& [id, job] : jobs) copy.push_back(job);
  }
  for (const Json& job : copy)
    if (job["uploaded"].is_boolean() && job["uploaded"].get<bool>())
      _unlink(job["src"].get<std::string>());
}

}  // namespace vexel_svg::webapp
