#pragma once
// The one encoder of path geometry and the writer of the program's SVG document.
//
// Every output (SVG, EPS, previews, anchor counts) takes its drawing commands from `path_commands`,
// so they all agree on which subpaths are drawn, where they close, how many anchors they have
// and where every point lies: on integer hundredths of an artboard unit.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg {

// ---- Quantised path commands -------------------------------------------------------------

// One drawing command in integer hundredths of a unit.
//   'M' x, y (absolute move to the start)   'c' x1, y1, x2, y2, x, y (relative cubic)
//   'h' dx   'v' dy   'l' dx, dy (relative lines, never a zero move)   'z' (close, no values)
struct PathCommand {
  char letter = 'M';
  std::array<int64_t, 6> v{};
  uint8_t n = 0;  // number of values in use

  std::span<const int64_t> values() const { return {v.data(), n}; }
  friend bool operator==(const PathCommand& a, const PathCommand& b) {
    if (a.letter != b.letter || a.n != b.n) return false;
    for (int i = 0; i < a.n; ++i)
      if (a.v[i] != b.v[i]) return false;
    return true;
  }
};
using CommandList = std::vector<PathCommand>;

// A coordinate in whole hundredths: v * 100.0 rounded half to even (1.005 -> 100, -0.005 -> 0).
// NaN raises core::ValueError; an infinite or too large value raises core::OverflowError.
int64_t hundredths(double v);
// Shortest decimal text of h hundredths: 0 -> "0", 50 -> "0.5", 1205 -> "12.05", -100 -> "-1".
std::string hundredths_text(int64_t h);

// The command list of one subpath: an absolute 'M' to the quantised start, then relative
// commands between quantised points (so rounding never accumulates), with zero moves dropped,
// same-direction 'h'/'v' runs and collinear 'l' runs merged, curves that quantise to nothing
// dropped, and a final 'z' when `closed`. Raises as `hundredths`, and core::OverflowError when a
// relative step does not fit 64 bits.
CommandList path_commands(const core::Point& start, const std::vector<core::Segment>& segs,
                          bool closed = true);
// Whether a closed command list draws anything: more than two entries and either a curve or
// a non-zero enclosed area (exact integer arithmetic).
bool draws(const CommandList& cmds);
// The text of one command: its letter and its values joined by `_join` ("z" alone).
std::string command_token(const PathCommand& cmd);

// The `d` attribute text of a list of subpaths. Filled (`stroke` false): every subpath is
// closed and those that draw nothing are left out. Stroked: a subpath closes only when
// `is_closed`, and one without any drawing command is left out. Tokens are packed into lines of
// at most `wrap` characters (a longer token stands alone), joined by "\n\t\t".
std::string path_data(const std::vector<core::Subpath>& subpaths, int wrap = 100,
                      bool stroke = false);

// ---- Subpath tests -----------------------------------------------------------------------

// True when `segs` is not empty and its last end point equals `start` in whole hundredths
// (x and y compared separately).
bool is_closed(const core::Point& start, const std::vector<core::Segment>& segs);
// Whether the subpath, written as a closed outline, draws anything.
bool drawable(const core::Point& start, const std::vector<core::Segment>& segs);
// The drawable subpaths, in input order.
std::vector<core::Subpath> prune_subpaths(const std::vector<core::Subpath>& subpaths);
// The number of drawing commands (anchors after the start) that the drawable subpaths write.
long long count_anchors(const std::vector<core::Subpath>& subpaths);

// ---- SVG document ------------------------------------------------------------------------

inline constexpr const char* GENERATOR = "nimbalVector image trace";

// One layer group: its name and the indices of its member shapes, in writing order.
using LayerGroup = std::pair<std::string, std::vector<size_t>>;
// Chooses the layer groups of the shapes to be written (the pruned, non-empty ones) on an
// artboard of width x height. Every index must occur in exactly one group.
using LayerGrouper =
    std::function<std::vector<LayerGroup>(const std::vector<SvgShape>&, double, double)>;

// The program's SVG document for `shapes` (paint order) on a `width` x `height` artboard.
// Filled shapes keep only their drawable subpaths, shapes left without subpaths are not
// written; one CSS class "st<N>" per distinct paint, numbered by first use; one path element
// per shape. With `groups` true, more than one shape and a `grouper`, the paths are wrapped in
// the grouper's named groups (members indented by a tab). Ends with "</svg>\n".
// Raises core::ValueError for a written shape whose fill is not "#" and six hexadecimal
// digits, or when the groups do not hold every shape exactly once; number errors as `hundredths`.
// The generator and group names are escaped for XML.
std::string build_svg(const std::vector<SvgShape>& shapes, double width, double height,
                      const std::string& generator = GENERATOR, bool groups = true,
                      const LayerGrouper& grouper = {});

namespace detail {
// The fill upper-cased, after checking it is "#" and six hexadecimal digits (core::ValueError
// otherwise): outside input reaches the writers through recolouring.
std::string checked_fill(std::string_view fill);
// Text made safe for an XML attribute value or, with `in_comment`, for a comment.
std::string xml_escape(std::string_view s, bool in_comment = false);
}  // namespace detail

}  // namespace vexel_svg
