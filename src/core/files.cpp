#include "core/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/errors.hpp"

namespace core {

void unlink_quietly(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return;
  if (errno != EACCES && errno != EPERM) return;
  // A read-only leftover: give the owner write permission and try once more; when it still
  // resists, put the mode back and leave it. Nobody else ever gets write permission.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if (::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return;
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) ::chmod(p.c_str(), st.st_mode & 07777);
}

std::string read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error(errno, path.string());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_os_error(errno, path.string());
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path.string());
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path.string());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

namespace {

[[noreturn]] void bad_utf8(std::string_view b, std::size_t start, std::size_t end,
                           const char* why) {
  char text[160];
  if (end == start + 1) {
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<unsigned>(static_cast<unsigned char>(b[start])), start, why);
  } else {
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode bytes in position %zu-%zu: %s",
                  start, end - 1, why);
  }
  throw ValueError(text);
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void check_utf8(std::string_view b) {
  const std::size_t n = b.size();
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (which rules out overlong
    // forms, surrogates and code points above U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      bad_utf8(b, i, i + 1, "invalid start byte");
    }
    // Bytes are checked one by one up to the end of the data: a wrong byte is reported as an
    // invalid continuation covering the good bytes before it, a good but cut-off sequence as
    // the unexpected end of the data.
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) bad_utf8(b, i, n, "unexpected end of data");
      const unsigned char d = at(i + k);
      const bool ok = k == 1 ? (d >= lo && d <= hi) : continuation(d);
      if (!ok) bad_utf8(b, i, i + k, "invalid continuation byte");
    }
    i += len;
  }
}

std::string read_utf8_file(const std::filesystem::path& path) {
  std::string text = read_file(path);
  check_utf8(text);
  return text;
}

FolderLocks::FolderLocks(std::vector<std::filesystem::path> folders) {
  // The folder itself carries the lock: no lock file is ever left among the user's files. The
  // order is that of the folders' identities on disk, so two processes that name one folder
  // differently ("out", "/home/u/out", a link) still lock in the same order.
  struct Open {
    dev_t dev;
    ino_t ino;
    int fd;
  };
  std::vector<Open> open;
  for (const auto& f : folders) {
    const int fd = ::open(f.empty() ? "." : f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      continue;
    }
    open.push_back({st.st_dev, st.st_ino, fd});
  }
  std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  });
  for (std::size_t i = 0; i < open.size(); ++i) {
    const bool again = i > 0 && open[i].dev == open[i - 1].dev && open[i].ino == open[i - 1].ino;
    int rc = -1;
    if (!again)
      while ((rc = ::flock(open[i].fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    if (rc != 0) {
      ::close(open[i].fd);
      continue;
    }
    fds_.push_back(open[i].fd);
  }
}

FolderLocks::~FolderLocks() {
  // Closing the descriptor releases its lock.
  for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) ::close(*it);
}

}  // namespace core
