// The CSV log of every batch in its output folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/ending.hpp"
#include "core/errors.hpp"
#include "vexel_svg/batch/batch.hpp"

namespace vexel_svg::batch {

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

}  // namespace vexel_svg::batch
