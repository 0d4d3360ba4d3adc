#pragma once
// Small services that the web app's own files share; not for other modules.
#include <string>

#include "vexel_svg/webapp/webapp.hpp"

namespace vexel_svg::webapp {

// The short Indonesian text the job list shows for a failure `message`: the memory text, the
// not-a-picture text, or "Gagal dikonversi: " and the message's last line (at most 200
// characters). The tests are case-sensitive.
std::string _friendly(const std::string& message);

// Deletes the file; every error (missing file, no rights) is ignored.
void _unlink(const fs::path& path);

}  // namespace vexel_svg::webapp
