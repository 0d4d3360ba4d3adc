#pragma once
// Binary morphology on masks with an explicit value for the pixels outside the grid.
//
// A structuring element is a Mask of any size; its centre is (height/2, width/2), rounded
// down. Nonzero entries are the element's members.
//   erosion:  out(y, x) = 1 iff in(y + dy - cy, x + dx - cx) is set for every member (dy, dx)
//   dilation: out(y, x) = 1 iff in(y - (dy - cy), x - (dx - cx)) is set for some member
// Pixels outside the grid read as `border_value` (0 = unset, the usual choice; 1 = set).
// iterations >= 1 repeats the operation that many times (each time with the same outside
// value); iterations <= 0 repeats it until the result no longer changes, which needs an
// element that contains its centre (else ValueError: the result could alternate for ever).
// With an element without members, erosion sets every pixel and dilation clears every pixel.
#include <cstdint>

#include "core/grid.hpp"

namespace core {

// The disk of radius r >= 0 (not necessarily whole): a (2s+1) x (2s+1) element, s = ceil(r), with
// members dy^2 + dx^2 <= r^2 + 0.5 (dy, dx relative to the centre). r < 0 or NaN raises
// ValueError.
Mask disk(double r);
// The 3 x 3 cross: the centre and its four edge neighbours (4-connectivity).
Mask cross();
// The n x n square of members (n >= 1; 3 gives the full 3 x 3 structure, 8-connectivity).
Mask square(int n);

Mask binary_erosion(const Mask& in, const Mask& structure, int iterations = 1,
                    uint8_t border_value = 0);
Mask binary_dilation(const Mask& in, const Mask& structure, int iterations = 1,
                     uint8_t border_value = 0);
// Erosion `iterations` times followed by dilation `iterations` times, both with the same
// structure and outside value.
Mask binary_opening(const Mask& in, const Mask& structure, int iterations = 1,
                    uint8_t border_value = 0);

// Hole filling: every unset pixel that cannot be reached from outside the grid through unset
// pixels becomes set. connectivity 4 (default: unset pixels connect through shared edges) or
// 8 (also through corners); anything else raises ValueError. Set pixels stay set.
Mask fill_holes(const Mask& in, int connectivity = 4);

}  // namespace core
