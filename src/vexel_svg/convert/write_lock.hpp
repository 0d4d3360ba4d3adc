#pragma once
// One lock per result file, shared by every writer of results (saving editor changes,
// recolouring): two writers of one result must not interleave their read-check-write steps,
// or the later one would write a set built from content the earlier one just replaced.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexel_svg::convert {

// The key of a path in the registry: absolute, "." and ".." resolved, links followed as far
// as they exist (a file still to be made has a key too). Compared exactly.
std::string lock_key(const std::filesystem::path& path);

// Holds the write locks of the given paths from construction to destruction. Paths that
// resolve to the same key share one lock; the locks are taken in key order, so two guards
// over overlapping sets never deadlock. Re-entrant: a thread that holds a path (the web API
// holds a result across a whole recolouring: the proposal read, the rewrite and the colour list
// read back) may take a guard over that same path again; a nested guard over further paths
// must not come before the held ones in key order.
class WriteGuard {
 public:
  explicit WriteGuard(const std::vector<std::filesystem::path>& paths);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  std::vector<std::shared_ptr<std::recursive_mutex>> held_;
};

}  // namespace vexel_svg::convert
