#pragma once
// The vector result record of one shape: the currency in which geometry travels between the
// stages after vectorising. A list of shapes is always in paint order (later ones on top).
#include <string>
#include <utility>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg {

// A plain value record, constructed positionally in field order:
//   SvgShape{"#FF0000"}, SvgShape{"#FF0000", subs}, SvgShape{"#FF0000", subs, 2.5}.
// Every record owns its own (initially empty) subpath list.
struct SvgShape {
  SvgShape() = default;
  SvgShape(std::string fill_, std::vector<core::Subpath> subpaths_ = {},
                    double stroke_ = 0.0)
      : fill(std::move(fill_)), subpaths(std::move(subpaths_)), stroke(stroke_) {}

  // "#" and six hexadecimal digits RRGGBB; for a stroked shape, the stroke colour. The writers
  // upper-case it before use.
  std::string fill;
  // Geometry in artboard units: outer rings and holes in any order, filled even-odd.
  std::vector<core::Subpath> subpaths;
  // 0: a filled outline. Greater than 0: the subpaths are centre lines stroked with this width
  // (artboard units), round caps and joins. Every value not above 0 means filled.
  double stroke = 0.0;

  friend bool operator==(const SvgShape&, const SvgShape&) = default;
};

}  // namespace vexel_svg
