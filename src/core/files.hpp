#pragma once
// Small file-system helpers shared by every module that reads, writes or removes files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Best-effort removal: a missing file or a refused removal is no error. Never widens
// permissions beyond the owner's.
void unlink_quietly(const std::filesystem::path& p);

// The whole content of the file `path`. Raises the file system's error (throw_os_error) when it
// cannot be opened or read, IsADirectoryError for a folder. The descriptor never leaks.
std::string read_file(const std::filesystem::path& path);

// Raises ValueError when `bytes` is not valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), with the decoder's usual text, positions counted in bytes:
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte",
// "... can't decode bytes in position 0-1: invalid continuation byte",
// "... unexpected end of data".
void check_utf8(std::string_view bytes);

// The file's content, which must be UTF-8 text: read_file, then check_utf8.
std::string read_utf8_file(const std::filesystem::path& path);

// Exclusive advisory locks (flock) on folders, held from construction to destruction, so that
// writers in several processes (or threads) that would touch the same files take turns. The
// folders are locked one by one in a fixed order (sorted, each once), so two holders of
// overlapping sets never wait for each other in a circle. A folder that cannot be opened for the
// lock (missing, not readable, a file system without locks) is passed over: the caller then
// writes as it would without the lock. Waits as long as another holder keeps the lock.
class FolderLocks {
 public:
  explicit FolderLocks(std::vector<std::filesystem::path> folders);
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

 private:
  std::vector<int> fds_;
};

}  // namespace core
