#pragma once
// Small services that the web app's own files share; not for other modules.
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "vexel_svg/webapp/webapp.hpp"

namespace vexel_svg::webapp {

// The short Indonesian text the job list shows for a failure of `kind` with `message`: the
// memory text, the not-a-picture text, or for any other kind "Gagal dikonversi: " and the
// message's last line (at most 200 characters).
std::string _friendly(core::ErrorKind kind, const std::string& message);
// The same for an error that is no conversion result: its kind and its error_description.
std::string _friendly(const std::exception& e);

// Deletes the file; every error (missing file, no rights) is ignored.
void _unlink(const fs::path& path);

}  // namespace vexel_svg::webapp
