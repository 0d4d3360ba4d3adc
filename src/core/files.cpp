#include "core/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace core
