#pragma once
// Recolouring a result: its colour list, a proposal to merge colours that are almost alike,
// and the rewrite of the result and every file that belongs to it (the EPS and JPEG beside
// the SVG, the SVGs of its icon folder with their own EPS and JPEG) with colours replaced.
// Documents are regenerated from their shapes, never edited as text.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vexel_svg/convert/outputs.hpp"

namespace vexel_svg::recolor {

// Default colour distance (CIE76 delta-E) below which a colour merges into a more frequent one.
inline constexpr double SIMILAR_DE = 6.0;

// Whether the whole text is "#" and exactly six hexadecimal digits (either case).
bool HEX(const std::string& s);

struct ColourCount {
  std::string fill;  // "#RRGGBB" as the reader gives it (upper case); a stroke's colour too
  long long paths = 0;
  friend bool operator==(const ColourCount&, const ColourCount&) = default;
};

// Old colour -> new colour, in order.
using ColourMapping = std::vector<std::pair<std::string, std::string>>;

// The colours of the SVG at `svg_path`, most shapes first; equal counts in paint order.
// Raises the file system's errors, core::ValueError for text that is not UTF-8 and the
// reader's errors.
std::vector<ColourCount> colours(const std::filesystem::path& svg_path);

// The proposal: walking the colours most frequent first, a colour closer than `de` to a kept
// colour maps to the first (most frequent) such kept colour, not necessarily the nearest;
// otherwise it is kept. Only merged colours have an entry. Distances are taken between the
// single-precision CIELAB values of the colours. Raises as `colours`.
ColourMapping similar_map(const std::filesystem::path& svg_path, double de = SIMILAR_DE);

// The icon SVGs of the result `svg_path`: the regular files directly in its icon folder whose
// name starts with "<stem>_" and ends with ".svg" (both compared without regard to ASCII
// letter case, literally: no character of the stem is a pattern), ascending by path with
// letter case ignored. None when the folder does not exist.
std::vector<std::filesystem::path> icon_svgs(const std::filesystem::path& svg_path);

// Rewrites the result `svg_path` and its icon set with the valid pairs of `mapping` (both
// colours HEX; upper-cased; a later pair wins over an earlier one with the same old colour)
// and returns the number of files written; 0, with nothing read or written, when no pair is
// valid. Everything is read and rendered before the first byte is written, and all files are
// replaced together or none, under the result's write lock.
std::size_t recolor(const std::filesystem::path& svg_path, const ColourMapping& mapping);

}  // namespace vexel_svg::recolor
