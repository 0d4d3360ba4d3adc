#pragma once
// What the web app's job list needs to know of an existing SVG of the program's own format that
// it lists as a finished result: where it lies, its counts, and the picture it was made from.
#include <filesystem>
#include <optional>
#include <string>

#include "vexel_svg/polish/session.hpp"

namespace vexel_svg::polish {

inline constexpr const char* NOTHING_TO_POLISH = "SVG ini tidak berisi bentuk yang bisa dipoles.";

// The picture an SVG was made from, as far as names tell, or none (missing folders and files
// are no match). Stems tried: the SVG's stem, then that stem without a trailing copy number
// " (<digits>)". Places, in order: the parent of an "svg_output" folder (any case) with every
// picture suffix, then the SVG's own folder without ".jpg" and ".jpeg" (the result's own JPEG
// preview lies there under the same stem). Suffixes in ascending text order; the first
// existing regular file wins.
std::optional<std::filesystem::path> find_source(const std::filesystem::path& svg);

// The identity of a result file: the resolved path (see lock_key), compared exactly.
std::string result_key(const std::filesystem::path& svg);

struct OpenedResult {
  std::string file;    // the SVG's file name
  std::string folder;  // its folder as path text ("." for a path of one component)
  Counts counts;       // of its shapes
  std::optional<std::filesystem::path> source;  // the picture `find_source` finds
};

// The SVG `svg` as a result. With `look_for_source` false no picture is looked for: an SVG that
// comes from a phone must not adopt a local picture, which the source route would then send
// back to the phone. Raises the errors of `counts`, and core::ValueError NOTHING_TO_POLISH for
// an SVG without a shape the reader accepts.
OpenedResult open_result(const std::filesystem::path& svg, bool look_for_source);

}  // namespace vexel_svg::polish
