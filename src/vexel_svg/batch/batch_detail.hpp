#pragma once
// Path arithmetic shared by the files of the batch module (planning, the watch) and the steps
// that its tests call on their own; callers use batch.hpp.
#include <optional>
#include <string>
#include <vector>

#include "vexel_svg/batch/batch.hpp"

namespace vexel_svg::batch {

// The components of a normalized path ("." has none; an absolute path starts with "/").
std::vector<std::string> parts_of(const fs::path& p);
// The path of parts[from ..] ("." for none).
fs::path from_parts(const std::vector<std::string>& parts, size_t from = 0);
// The parent of a normalized path; "." for a bare name.
fs::path parent_of(const fs::path& p);
// The last component of a normalized path; empty for "." and "/".
std::string name_of(const fs::path& p);
// `p` with the suffix of its last component replaced (appended when it has none).
fs::path with_suffix(const fs::path& p, const std::string& suffix);
// `child` relative to `root` by path arithmetic; none when it does not lie below.
std::optional<fs::path> relative_below(const fs::path& child, const fs::path& root);

// The real path of p (absolute, links resolved as far as the path exists), for comparisons.
std::string _key(const fs::path& p);
// Whether `child` is `parent` itself or lies anywhere below it, as places.
bool _inside(const fs::path& child, const fs::path& parent);

// Whether `formats` asks for the format `f` ("eps", "jpg").
bool has_format(const std::vector<std::string>& formats, const std::string& f);

}  // namespace vexel_svg::batch
