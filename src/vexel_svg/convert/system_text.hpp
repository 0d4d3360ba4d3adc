#pragma once
// File system errors in the program's own words, for the messages the page shows.
#include <exception>
#include <string>

namespace vexel_svg::convert {

// For a file system error ("[Errno N] ...: 'path'") of the usual kinds (no space, no permission,
// read-only, name too long, exists, not a folder, missing): an Indonesian text that names the
// file by its name (a write's temporary "<name>~<hex>.part" by the file it becomes), not its
// whole path. Any other error: its own text.
std::string system_text(const std::exception& e);

}  // namespace vexel_svg::convert
