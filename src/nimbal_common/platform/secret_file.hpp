#pragma once
// Files that hold secrets (the instance file with the session token, the web settings, the
// phone store) are written through this one helper, so that no reader ever sees a half-written
// file and nobody but the owner can read one.
#include <filesystem>
#include <string_view>

namespace nimbal_common::platform {

// Writes `data` as the whole content of `path`:
// - missing parent folders are created with mode 0700; the file's own folder is set to 0700
//   when this user owns it (a folder of someone else is left as it is);
// - the bytes go to a new temporary file in the same folder, created exclusively with mode 0600
//   (never following a link), flushed to disk and then renamed over `path`, so readers see either
//   the old content or the new one, never a mix, and a crash leaves the old file intact;
// - on any failure the temporary file is removed and core::OSError (or its kinds, with the
//   errno text) is thrown; `path` is then unchanged.
void write_secret_file(const std::filesystem::path& path, std::string_view data);

}  // namespace nimbal_common::platform
