#pragma once
// Opening a result in the object editor: the session record the editor page works from, and
// the two small services the rest of the editor shares (a result's counts, the file stamp).
//
// The server keeps nothing between requests. The page holds the session and names objects by
// id ("o" and the object's index in `objects` of the file's shapes); those ids are only valid
// while the file is the one that was opened, which the stamp in the session lets a save check.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg::polish {

// Clean-up thresholds, in editor units (max(w, h) / 1000 of the viewBox) and their square.
inline constexpr double DOT = 2.0;             // side of the square below which a fill is a dot
inline constexpr double SPLINTER_W = 0.8;      // thickness below which a fill may be a splinter
inline constexpr double SPLINTER_AREA = 40.0;  // area below which a thin fill is a splinter

// The file stamp: modification time in whole nanoseconds, ":" and the size in bytes, from the
// status of the file (links followed). Raises the file system's error when there is none.
std::string stamp(const std::filesystem::path& path);

// The counts of a job row, of the shapes as the file holds them (compound shapes unsplit).
struct Counts {
  long long paths = 0;
  long long anchors = 0;  // as the SVG writer counts them
  long long colors = 0;   // distinct colours after upper-casing, strokes included
};
Counts counts_of(std::string_view svg_text);

// The counts of the SVG at `path`: raises as the reading steps of `open_svg`.
Counts counts(const std::filesystem::path& path);

// The editor session of the result SVG `path` (keys in this order): ok, w, h, unit, stamp,
// svg (a one-line preview in which each object is a path element with its id, inside one
// group element "g<k>" per layer group), objects (id, fill, group, anchors, box, area, stroke),
// groups, candidates ({id, why} for "titik kecil" and "serpihan tipis"), file, folder ("."
// for a path of one component).
// The stamp is taken before the file is read, so a change during the read makes the stamp
// stale (a later save refuses) rather than leaving old ids on new objects.
// Raises the file system's errors, core::ValueError for text that is not UTF-8, the reader's
// errors ("no viewBox", ...), core::ValueError "ukuran artboard tidak valid" for a viewBox side
// that is not finite, "data path berisi angka yang tidak valid" for a point that is not, and
// "viewBox berukuran nol" when the larger viewBox side is not above 0 (the editor unit would
// be 0).
core::Json open_svg(const std::filesystem::path& path);

namespace detail {
// Last component and parent of a path written as text, the way paths read as text: repeated
// and trailing separators and "." components dropped; the parent of a single component is ".".
std::string path_name(const std::string& path);
std::string path_parent(const std::string& path);
}  // namespace detail

}  // namespace vexel_svg::polish
