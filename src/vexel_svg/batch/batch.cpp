// Records, job planning, the batch log, the worker count and the hot-folder watch.
#include "vexel_svg/batch/batch.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/ending.hpp"
#include "core/errors.hpp"
#include "vexel_svg/batch/batch_detail.hpp"

namespace vexel_svg::batch {

// ---------------------------------------------------------------- records

core::Json JobResult::to_json() const {
  core::Json j = core::Json::object();
  j["src"] = src;
  j["dst"] = dst;
  j["ok"] = ok;
  j["message"] = message;
  j["seconds"] = seconds;
  j["paths"] = paths;
  j["anchors"] = anchors;
  j["colors"] = colors;
  j["icons"] = icons;
  j["preset"] = preset;
  j["tips"] = tips ? core::Json(*tips) : core::Json(nullptr);
  j["kind"] = core::kind_name(kind);
  return j;
}

JobResult JobResult::from_json(const core::Json& j) {
  JobResult r;
  r.src = j.at("src").get<std::string>();
  r.dst = j.at("dst").get<std::string>();
  r.ok = j.at("ok").get<bool>();
  r.message = j.at("message").get<std::string>();
  r.seconds = j.value("seconds", 0.0);
  r.paths = j.value("paths", 0);
  r.anchors = j.value("anchors", 0);
  r.colors = j.value("colors", 0);
  r.icons = j.value("icons", 0);
  r.preset = j.value("preset", std::string());
  if (j.contains("tips") && j["tips"].is_array()) r.tips = j["tips"].get<std::vector<std::string>>();
  r.kind = core::kind_named(j.value("kind", "other"));
  return r;
}

// ---------------------------------------------------------------- names and paths

namespace {

// The real path of p (absolute, links resolved as far as the path exists), for comparisons.
std::string _key(const fs::path& p);

// The components of a normalized path ("." has none; an absolute path starts with "/").
std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> out;
  const std::string s = p.string();
  if (!s.empty() && s[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string c = s.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

fs::path from_parts(const std::vector<std::string>& parts, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < parts.size(); ++i) {
    if (parts[i] == "/") {
      s = "/";
      continue;
    }
    if (!s.empty() && s.back() != '/') s += '/';
    s += parts[i];
  }
  return s.empty() ? fs::path(".") : fs::path(s);
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The parent of a normalized path; "." for a bare name.
fs::path parent_of(const fs::path& p) {
  auto parts = parts_of(p);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return from_parts(parts);
  parts.pop_back();
  return from_parts(parts);
}

std::string name_of(const fs::path& p) {
  auto parts = parts_of(p);
  return parts.empty() || parts.back() == "/" ? "" : parts.back();
}

// `p` with the suffix of its last component replaced (appended when it has none).
fs::path with_suffix(const fs::path& p, const std::string& suffix) {
  std::string name = name_of(p), suf = suffix_of(name);
  std::string stem = name.substr(0, name.size() - suf.size());
  return parent_of(p) / (stem + suffix);
}

// `child` relative to `root` by path arithmetic; none when it does not lie below.
std::optional<fs::path> relative_below(const fs::path& child, const fs::path& root) {
  auto c = parts_of(child), r = parts_of(root);
  if (r.size() > c.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i)
    if (c[i] != r[i]) return std::nullopt;
  return from_parts(c, r.size());
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string suffix_of(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

bool is_picture_name(const fs::path& p) {
  std::string s = lower(suffix_of(p));
  for (auto& e : IMAGE_EXTS)
    if (s == e) return true;
  return false;
}

fs::path normalized(const fs::path& p) { return from_parts(parts_of(p)); }

// ---------------------------------------------------------------- finding and planning

std::vector<PictureEntry> find_images(const std::vector<fs::path>& inputs, bool recursive,
                                      const std::optional<fs::path>& output_dir) {
  std::vector<PictureEntry> found;
  // The output folder of an earlier run may lie inside an input folder and hold its JPEG
  // previews: those are never pictures of this batch. It is known by its place, however
  // either was written; the output folder that is an input itself is searched as usual.
  const std::optional<std::string> out_key =
      output_dir ? std::optional<std::string>(_key(*output_dir)) : std::nullopt;
  for (const auto& item : inputs) {
    fs::path p = normalized(item);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      if (is_picture_name(p)) found.push_back({p, parent_of(p)});
      continue;
    }
    if (!fs::is_directory(p, ec)) continue;
    // Every entry, at every depth with `recursive`; sorted component by component so that a
    // subfolder sorts by its own name among its siblings.
    std::vector<std::vector<std::string>> listing;
    auto add = [&](const fs::path& entry) {
      auto rel = entry.lexically_relative(p);
      listing.push_back(parts_of(rel));
    };
    if (recursive) {
      fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (out_key && it->is_directory(dec) && !it->is_symlink(dec) && _key(it->path()) == *out_key) {
          it.disable_recursion_pending();
          continue;
        }
        add(it->path());
      }
    } else {
      fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) add(it->path());
    }
    std::sort(listing.begin(), listing.end());
    for (auto& rel : listing) {
      fs::path f = p / from_parts(rel);
      if (p == ".") f = from_parts(rel);
      if (regular_file(f) && is_picture_name(f)) found.push_back({f, p});
    }
  }
  return found;
}

namespace {
std::string _key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path real = fs::weakly_canonical(abs, ec);
  if (ec) real = abs.lexically_normal();
  std::string s = real.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

bool _inside(const fs::path& child, const fs::path& parent) {
  auto c = parts_of(_key(child)), p = parts_of(_key(parent));
  if (p.size() > c.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (c[i] != p[i]) return false;
  return true;
}

namespace {
std::string refusal(const std::string& folder) {
  return "JPG pratinjau tidak bisa disimpan di folder gambar sumber (" + folder +
         "). Pilih folder output di luar folder gambar.";
}
bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
}  // namespace

std::optional<std::string> previews_refused(const std::vector<fs::path>& inputs,
                                            const std::string& output_dir, bool recursive) {
  const std::string out_key = _key(output_dir);
  for (const auto& item : inputs) {
    std::error_code ec;
    fs::path folder = fs::is_directory(item, ec) ? item : parent_of(normalized(item));
    if (out_key == _key(folder) || (recursive && _inside(output_dir, folder)))
      return refusal(output_dir);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, fs::path>> output_paths(const fs::path& dst,
                                                           const std::vector<std::string>& formats) {
  std::vector<std::pair<std::string, fs::path>> out = {{"svg", dst}};
  for (const char* f : {"eps", "jpg"})
    if (has(formats, f)) out.push_back({f, with_suffix(dst, std::string(".") + f)});
  return out;
}

Plan plan_jobs(const std::vector<PictureEntry>& images, const fs::path& output_dir, bool overwrite,
               const std::vector<std::string>& formats) {
  const fs::path out = normalized(output_dir);
  const bool jpg = has(formats, "jpg");
  std::set<std::string> folders;
  if (jpg)
    for (auto& [src, root] : images) folders.insert(_key(parent_of(normalized(src))));
  Plan plan;
  std::set<std::string> taken;  // normalized destination texts given out in this call
  for (auto& [src_in, root_in] : images) {
    fs::path src = normalized(src_in), root = normalized(root_in);
    fs::path rel = relative_below(src, root).value_or(fs::path(name_of(src)));
    fs::path dst = normalized(out / with_suffix(rel, ".svg"));
    if (taken.count(dst.string())) {
      // A second picture with the same stem: its full name, then a counter until the name is
      // free, so no two jobs of one plan ever write one file.
      const fs::path base = normalized(out / rel);
      dst = normalized(fs::path(base.string() + ".svg"));
      for (int n = 2; taken.count(dst.string()); ++n)
        dst = normalized(fs::path(base.string() + " (" + std::to_string(n) + ").svg"));
    }
    if (jpg && folders.count(_key(parent_of(dst)))) throw core::ValueError(refusal(parent_of(dst).string()));
    taken.insert(dst.string());
    bool exists = false;
    if (!overwrite) {
      for (auto& [fmt, path] : output_paths(dst, formats)) {
        std::error_code ec;
        exists = exists || fs::exists(path, ec);
      }
    }
    if (exists) plan.skipped.push_back(src);
    else plan.jobs.push_back({src, dst});
  }
  return plan;
}

// ---------------------------------------------------------------- batch log

namespace {
// A CSV field between double quotes, with its own double quotes doubled.
std::string csv_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}
}  // namespace

namespace {
// Opens the log for appending (created when missing). Never through a link or into anything
// but a plain file: a link planted under the log's name would send the rows into whatever file
// it points to, and a named pipe would hold the batch up until someone reads it.
int open_log(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0 && errno == ELOOP)
    throw core::OSError("the batch log is a symbolic link; it is not followed: " + core::quoted_text(path.string()));
  if (fd < 0) core::throw_os_error(errno, path.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw core::OSError("the batch log is not a plain file: " + core::quoted_text(path.string()));
  }
  return fd;
}
}  // namespace

std::optional<fs::path> write_log(const fs::path& output_dir, const std::vector<JobResult>& results) {
  if (results.empty()) return std::nullopt;
  fs::path path = output_dir / LOG_NAME;
  fs::create_directories(output_dir);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string rows;
  for (const auto& r : results) {
    std::string msg = r.message;
    for (auto& c : msg) {
      if (c == '"') c = '\'';
    }
    for (auto& c : msg) {
      if (c == '\n') c = ' ';
    }
    rows += std::string(stamp) + ',' + (r.ok ? "ok" : "error") + ',' + csv_quoted(r.src) + ',' +
            csv_quoted(r.dst) + ',' + fixed2(r.seconds) + ',' + std::to_string(r.paths) + ',' +
            std::to_string(r.anchors) + ',' + std::to_string(r.colors) + ',' + csv_quoted(msg) + '\n';
  }
  const int fd = open_log(path);
  // Batches that share an output folder append in turns: the header goes into the file exactly
  // when it is empty (new, or left empty by a failed append), and a failed append (a full disk)
  // is taken back whole instead of leaving half a row for the next batch to continue.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // An interrupted program ends after the append, never in the middle of a row.
  const core::FinishFirst finish;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    core::throw_os_error(err, path.string());
  }
  const std::string text =
      (st.st_size == 0 ? std::string("time,status,source,svg,seconds,paths,anchors,colors,message\n") : "") + rows;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      if (::ftruncate(fd, st.st_size) != 0) {
        // Nothing more can be done: the error below is what the caller needs to hear.
      }
      ::close(fd);
      core::throw_os_error(err, path.string());
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) core::throw_os_error(errno, path.string());
  return path;
}

// ---------------------------------------------------------------- worker count

int workers_for(std::optional<unsigned> cpus, std::optional<double> ram_gb) {
  long n = (cpus && *cpus > 0) ? long(*cpus) : 2;
  n = std::max(1L, std::min(6L, n - 1));
  if (ram_gb) n = std::max(1L, std::min(n, long(*ram_gb)));
  return int(n);
}

std::optional<double> available_ram_gb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  while (in >> key) {
    if (key == "MemAvailable:") {
      double kb = 0;
      if (in >> kb && kb >= 0) return kb * 1024.0 / 1073741824.0;
      return std::nullopt;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return std::nullopt;
}

int default_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return workers_for(n ? std::optional<unsigned>(n) : std::nullopt, available_ram_gb());
}

// ---------------------------------------------------------------- stop event

void StopEvent::set() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    flag_ = true;
  }
  cv_.notify_all();
}

bool StopEvent::wait_for(double seconds) const {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return flag_.load(); });
  return flag_.load();
}

// ---------------------------------------------------------------- hot-folder watch

namespace {

// Copies `src` to a new file `target` (never over an existing one), then removes `src`.
void copy_then_unlink(const fs::path& src, const fs::path& target) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw core::OSError(std::strerror(errno) + (": " + core::quoted_text(src.string())));
  struct stat st {};
  ::fstat(in, &st);
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return;  // the caller looks at errno (EEXIST: try the next name)
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t w = 0; w < n;) {
      ssize_t m = ::write(out, buf + w, size_t(n - w));
      if (m < 0 && errno == EINTR) continue;
      if (m < 0) {
        ok = false;
        break;
      }
      w += m;
    }
    if (!ok) break;
  }
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) {
    int e = errno;
    ::unlink(target.c_str());
    throw core::OSError(std::string("cannot copy ") + core::quoted_text(src.string()) + ": " + std::strerror(e));
  }
  ::unlink(src.c_str());
  errno = 0;
}

// One attempt: 0 when moved, EEXIST when the name is taken, throws on any other failure.
int try_move(const fs::path& src, const fs::path& target) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EEXIST) return EEXIST;
  if (e == EXDEV) {
    copy_then_unlink(src, target);
    if (errno == EEXIST) return EEXIST;
    if (errno != 0) e = errno;
    else return 0;
  }
  throw core::OSError(std::string("[Errno ") + std::to_string(e) + "] " + std::strerror(e) + ": " +
                      core::quoted_text(src.string()) + " -> " + core::quoted_text(target.string()));
}

}  // namespace

fs::path move_no_replace(const fs::path& src, const fs::path& target) {
  if (try_move(src, target) == 0) return target;
  const std::string name = name_of(target), suf = suffix_of(name);
  const std::string stem = name.substr(0, name.size() - suf.size());
  const std::string secs = std::to_string(static_cast<long long>(std::time(nullptr)));
  for (int n = 1;; ++n) {
    fs::path alt = target.parent_path() /
                   (stem + "_" + secs + (n > 1 ? "_" + std::to_string(n) : std::string()) + suf);
    if (try_move(src, alt) == 0) return alt;
  }
}

namespace {
// Six significant digits, trailing zeros dropped: 2.0 -> "2", 0.00005 -> "5e-05".
std::string general(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
}  // namespace

void watch_folder_map(const fs::path& input_dir, const fs::path& output_dir, const core::Json& opts,
                      const WatchArgs& args) {
  StopEvent own_stop;
  const StopEvent& stop = args.stop ? *args.stop : own_stop;
  auto say = [&](const std::string& text) {
    if (args.on_status) args.on_status(text);
  };
  const fs::path input = normalized(input_dir);
  if (has(args.formats, "jpg")) {
    if (auto msg = previews_refused({input_dir}, output_dir.string(), args.recursive))
      throw core::ValueError(*msg);
  }
  std::map<std::string, uintmax_t> seen_sizes;
  std::set<std::string> handled;
  // A picture's size and time as last seen. A writer that pauses for longer than a scan
  // interval makes a half-written picture look settled; its conversion fails, and once the
  // file changes again it is watched afresh instead of staying failed for good.
  struct Stamp {
    uintmax_t size = 0;
    fs::file_time_type::rep time = 0;
    bool operator==(const Stamp&) const = default;
  };
  auto stamp_of = [](const fs::path& p) -> std::optional<Stamp> {
    std::error_code ec1, ec2;
    Stamp st{fs::file_size(p, ec1), fs::last_write_time(p, ec2).time_since_epoch().count()};
    if (ec1 || ec2) return std::nullopt;
    return st;
  };
  std::map<std::string, Stamp> ready_stamps, failed;
  // The done folder is compared as a place, so a done folder written another way (relative,
  // through a link, with "..") inside a recursive watch is still recognised.
  const std::optional<std::string> done_key =
      args.done_dir ? std::optional<std::string>(_key(*args.done_dir)) : std::nullopt;

  say("Memantau folder " + input_dir.string() + " (cek tiap " + general(args.interval) +
      " detik). Tekan Stop / Ctrl+C untuk berhenti.");
  while (!stop.is_set()) {
    std::vector<PictureEntry> ready;
    for (auto& [src, base] : find_images({input}, args.recursive, output_dir)) {
      const std::string key = src.string();
      if (handled.count(key)) {
        auto f = failed.find(key);
        if (f == failed.end() || stamp_of(src) == f->second) continue;
        failed.erase(f);
        handled.erase(key);
      }
      if (done_key && _inside(src, *args.done_dir)) continue;
      const std::optional<Stamp> st = stamp_of(src);
      if (!st) continue;
      const uintmax_t size = st->size;
      auto it = seen_sizes.find(key);
      if (it != seen_sizes.end() && it->second == size && size > 0) {
        ready.push_back({src, base});
        ready_stamps[key] = *st;
      }
      seen_sizes[key] = size;
    }
    if (!ready.empty()) {
      Plan plan = plan_jobs(ready, output_dir, false, args.formats);
      for (auto& s : plan.skipped) handled.insert(s.string());
      if (!plan.skipped.empty())
        say(std::to_string(plan.skipped.size()) + " file dilewati karena hasilnya sudah ada.");
      auto results = run_jobs_map(plan.jobs, opts, args.workers, args.on_result,
                                  args.stop ? args.stop : &own_stop, args.formats);
      write_log(output_dir, results);
      for (auto& r : results) {
        const fs::path src = r.src;
        handled.insert(r.src);
        seen_sizes.erase(r.src);
        if (!r.ok && ready_stamps.count(r.src)) failed[r.src] = ready_stamps[r.src];
        if (r.ok && args.done_dir) {
          fs::path rel = relative_below(normalized(src), input).value_or(fs::path(name_of(src)));
          if (rel == ".") rel = name_of(src);
          fs::path target = *args.done_dir / rel;
          fs::create_directories(target.parent_path().empty() ? fs::path(".") : target.parent_path());
          move_no_replace(src, target);
          handled.erase(r.src);
        }
      }
      ready_stamps.clear();
    }
    stop.wait_for(args.interval);
  }
  say("Watch berhenti.");
}

}  // namespace vexel_svg::batch
