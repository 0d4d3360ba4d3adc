#pragma once
// The web app's module settings and its small helpers: the presets and formats the page may
// choose, the names of its folders and files, the naming of result files, the short Indonesian
// failure texts of the job list and the quiet file delete.
#include <array>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vexel_svg::webapp {

namespace fs = std::filesystem;

// The presets the page offers, in the page's order; a job's preset is always one of them.
inline constexpr std::array<std::string_view, 5> PRESETS_SHOWN{
    "auto", "illustration", "illustration-medium", "illustration-simple", "icon"};
// The optional outputs beside the SVG, in output order.
inline constexpr std::array<std::string_view, 2> EXTRA_FORMATS{"eps", "jpg"};
// The name of the per-user application folder (settings, phone store, upload inbox).
inline constexpr const char* APP_NAME = "nimbalSVG";
inline constexpr const char* SETTINGS_NAME = "web-settings.json";
inline constexpr const char* PHONE_STORE_NAME = "phone.json";
// The first port the phone link tries.
inline constexpr int PHONE_PORT = 8770;
// Seconds between two scans of the watched downloads folder.
inline constexpr double WATCH_EVERY = 1.5;
// The longest stem of a result file, in bytes: with " (n).svg" or ".jpg" behind it a name stays
// well below the file systems' 255-byte limit.
inline constexpr std::size_t STEM_BYTES = 200;

bool is_shown_preset(std::string_view name);

// Truth of a JSON value as the page's switches and the settings file mean it.
using core::truthy;
// truthy of m[key]; an absent key (or an `m` that is no object) counts as not set.
bool truthy_key(const core::Json& m, const char* key);

// The text lower-cased character by character (Unicode simple case mapping); bytes that are not
// UTF-8 stay as they are.
std::string lower_text(const std::string& s);
// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n);
// The last component of a file name as a sending side may write it: "/" and "\" both separate,
// empty and "." components are passed over (so a trailing separator is ignored) and a leading
// drive letter with its colon is not part of it. "" when nothing is left.
std::string last_component(const std::string& name);

// The stem of a result named after the picture `name`: its last component (slash and
// backslash both separate, a leading drive letter and colon is dropped) without its last
// suffix; characters that file systems refuse (< > : " / \ | ? * and U+0000..U+001F) become
// "_"; blanks and dots are stripped from both ends; the stem is cut to STEM_BYTES on a UTF-8
// character boundary. "gambar" when nothing is left.
std::string result_stem(const std::string& name);

// The key under which a destination is reserved: the path in normal form (one separator, no
// empty or "." components), lower-cased character by character (Unicode simple case mapping;
// bytes that are not UTF-8 stay as they are). Reserving and releasing use this one function.
std::string dst_key(const fs::path& p);

// How a failure that is no conversion result is described to `_friendly`: the error's type
// name and its text quoted in parentheses, "BrokenProcessPool('...')" ("Name()" for no text).
std::string error_description(const std::exception& e);

// mkdir -p: the missing folders are made with `mode` (before the umask); an existing folder is
// fine, anything else that stands in the way is an OS error.
void make_folders(const fs::path& folder, unsigned mode = 0777);

// The output folder beside a picture folder: `folder` / convert::OUTPUT_DIRNAME. Creates nothing.
fs::path output_beside(const fs::path& folder);

// A number of seconds to one decimal, an exact half going to the even tenth.
double round_tenth(double seconds);

}  // namespace vexel_svg::webapp
