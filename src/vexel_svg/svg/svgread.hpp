#pragma once
// Reads the program's own SVG documents back into shapes, and SVG path data into subpaths.
//
// Not a general SVG parser: it finds the viewBox, the "st<N>" class rules and the
// `<path class="st<N>" d="...">` elements exactly as `build_svg` writes them, anywhere in the
// text, and ignores every other piece of markup. The scanner is hand-written and iterative:
// every read is bounds-checked, nothing is expanded (no entities, no external references),
// memory and time are linear in the size of the text.
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg {

struct SvgDocument {
  std::vector<SvgShape> shapes;  // document order, which is paint order
  double width = 0.0;            // artboard size: the third and fourth viewBox numbers
  double height = 0.0;
};

// The shapes and artboard size of a document written by `build_svg`.
// A path becomes a shape when its class has a rule with a fill colour (a filled shape) or with
// a stroke colour and a stroke width (a stroked shape) and its data gives at least one subpath;
// other paths are skipped. Colours come back upper-cased.
// Raises core::ValueError "no viewBox" when the text has no viewBox attribute, core::ValueError
// for a viewBox or stroke-width number that is not a decimal number, and the errors of
// `read_path_data`. Numbers too large for a double read as infinity.
SvgDocument read_svg(std::string_view text);

// The subpaths of SVG path data made of the commands M m C c L l H h V v Z z (any other
// character between tokens is skipped; numbers after an unknown letter repeat the current
// command). A "z" adds a closing line when the current point is more than 1e-06 from the start
// in x or y. Raises core::KeyError for numbers while no command (or Z) is current,
// core::ValueError for a command letter among a command's numbers, core::IndexError when the
// data ends inside a command's numbers.
std::vector<core::Subpath> read_path_data(std::string_view d);

}  // namespace vexel_svg
