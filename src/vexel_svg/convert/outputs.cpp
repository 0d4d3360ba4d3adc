#include "vexel_svg/convert/outputs.hpp"

#include "core/ending.hpp"
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vexel_svg::convert {
namespace fs = std::filesystem;

OutputPaths output_paths(const fs::path& dst, const std::vector<std::string>& formats) {
  OutputPaths out;
  for (std::string_view f : FORMATS) {
    if (f == "svg") {
      out.emplace_back("svg", dst);
    } else if (std::find(formats.begin(), formats.end(), f) != formats.end()) {
      fs::path p = dst;
      std::string ext(".");
      ext.append(f);
      out.emplace_back(std::string(f), p.replace_extension(ext));
    }
  }
  return out;
}

namespace detail {
namespace {

// The longest file name the folder of `p` takes (NAME_MAX when it cannot tell).
std::size_t name_limit(const fs::path& p) {
  const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? std::size_t(n) : std::size_t(NAME_MAX);
}

}  // namespace

fs::path sibling(const fs::path& p, const char* suffix) {
  const std::string name = p.filename().string(), tail(suffix);
  const std::size_t limit = name_limit(p);
  if (name.size() + tail.size() <= limit) return p.parent_path() / (name + tail);
  // The name with the suffix would not fit: the start of the name, cut at a character
  // boundary, then a fingerprint of the whole name (64-bit FNV-1a), so that the same target
  // always gets the same temporary name (an interrupted write's leftover is found again) and two
  // long names that start alike get different ones.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  char mark[20];
  std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(h));
  std::size_t keep = limit > tail.size() + 17 ? limit - tail.size() - 17 : 0;
  keep = std::min(keep, name.size());
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return p.parent_path() / (name.substr(0, keep) + mark + tail);
}

namespace {

void write_file(const fs::path& p, const std::string& bytes) {
  // O_NOFOLLOW: a planted ".part" link must not redirect the write elsewhere.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) core::throw_os_error(errno, p.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      core::throw_os_error(err, p.string());
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) core::throw_os_error(errno, p.string());
}

void rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) core::throw_os_error(errno, from.string(), to.string());
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

const FileOps& real_file_ops() {
  static const FileOps ops{write_file, rename_file, path_exists};
  return ops;
}

void write_all_with(const FileSet& files, const FileOps& ops) {
  if (files.empty()) return;
  std::vector<fs::path> order;
  for (std::size_t i = 1; i < files.size(); ++i) order.push_back(files[i].first);
  order.push_back(files[0].first);  // the main file is placed last
  std::vector<const std::string*> content;
  for (std::size_t i = 1; i < files.size(); ++i) content.push_back(&files[i].second);
  content.push_back(&files[0].second);

  std::vector<fs::path> moved_aside, placed;
  auto remove_parts = [&] {
    for (const auto& p : order) core::unlink_quietly(sibling(p, ".part"));
  };
  try {
    for (std::size_t i = 0; i < order.size(); ++i) ops.write(sibling(order[i], ".part"), *content[i]);
    for (const auto& p : order) {
      if (!ops.exists(p)) continue;
      core::unlink_quietly(sibling(p, ".old"));  // left by an earlier interrupted write
      ops.rename(p, sibling(p, ".old"));
      moved_aside.push_back(p);
    }
    for (const auto& p : order) {
      ops.rename(sibling(p, ".part"), p);
      placed.push_back(p);
    }
  } catch (...) {
    for (const auto& p : placed) core::unlink_quietly(p);
    for (const auto& p : moved_aside) {
      try {
        ops.rename(sibling(p, ".old"), p);
      } catch (const core::OSError&) {
        // Its previous content stays in the ".old" sibling; the next one is still tried.
      }
    }
    remove_parts();
    throw;
  }
  remove_parts();
  for (const auto& p : moved_aside) core::unlink_quietly(sibling(p, ".old"));
}

}  // namespace detail

void write_all(const FileSet& files) {
  // Two writers of one set (two runs into one output folder, the web app and a batch) would
  // share its ".part" and ".old" names and undo each other's renames: writers of the folders
  // of a set take turns, so each set is placed whole and the last one placed wins.
  std::vector<fs::path> folders;
  for (const auto& [p, bytes] : files) folders.push_back(p.parent_path());
  const core::FolderLocks turn(std::move(folders));
  // An end asked for meanwhile (a stopped batch ending its workers) waits until the set is
  // placed or rolled back: cut off between moving aside and placing, targets would be missing.
  const core::FinishFirst finish;
  detail::write_all_with(files, detail::real_file_ops());
}

}  // namespace vexel_svg::convert
