#pragma once
// Small file-system helpers shared by every module that writes or removes files.
#include <filesystem>

namespace core {

// Best-effort removal: a missing file or a refused removal is no error. Never widens
// permissions beyond the owner's.
void unlink_quietly(const std::filesystem::path& p);

}  // namespace core
