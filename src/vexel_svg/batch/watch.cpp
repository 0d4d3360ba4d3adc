// The hot-folder watch, and moving converted sources into the done folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "core/errors.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/batch_detail.hpp"

namespace vexel_svg::batch {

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


// Six significant digits, trailing zeros dropped: 2.0 -> "2", 0.00005 -> "5e-05".
std::string general(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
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

void watch_folder_map(const fs::path& input_dir, const fs::path& output_dir, const core::Json& opts,
                      const WatchArgs& args) {
  StopEvent own_stop;
  const StopEvent& stop = args.stop ? *args.stop : own_stop;
  auto say = [&](const std::string& text) {
    if (args.on_status) args.on_status(text);
  };
  const fs::path input = normalized(input_dir);
  if (has_format(args.formats, "jpg")) {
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
