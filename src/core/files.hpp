#pragma once
// Small file-system helpers shared by every module that writes or removes files.
#include <filesystem>
#include <vector>

namespace core {

// Best-effort removal: a missing file or a refused removal is no error. Never widens
// permissions beyond the owner's.
void unlink_quietly(const std::filesystem::path& p);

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
