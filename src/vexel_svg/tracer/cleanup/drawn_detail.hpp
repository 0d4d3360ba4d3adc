#pragma once
// The two tests that keep small things the picture really draws (a dot, a highlight, a thin
// line in its own colour) from being painted over by the cleanup. Module-private: shared by the
// cleanup passes and open to their tests.
#include <array>
#include <functional>

#include "core/grid.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"

namespace vexel_svg::tracer {

// Least share of an island's near ring that must carry the face's ink.
inline constexpr double DRAWN_FACE = 0.8;
// Least CIELAB difference between a detail's core and its surroundings in the picture.
inline constexpr double DRAWN_MIN_DE = 6.0;
// ... and at least this factor times the distance between the two inks' colours.
inline constexpr double DRAWN_DE = 0.5;
// Least share of a component the shading vote must leave to its ink, normally and when crisp
// edges are asked for.
inline constexpr double DRAWN_SHARE = 0.5;
inline constexpr double DRAWN_SHARE_STRICT = 0.9;

using InkLabFn = std::function<std::array<double, 3>(int)>;

// Whether an island of ink `k` (its pixels `own` inside the window `box` of the picture, box
// being its bounding box grown by one pixel) lying in a face of ink `target` is a drawn detail:
// at least DRAWN_FACE of its ring of width near = max(1, rhe(r / 2)) carries `target`, `target`
// also lies between near and 3 near steps out, and the picture shows the island's core at least
// max(DRAWN_MIN_DE, DRAWN_DE * |ink_lab(k) - ink_lab(target)|) away from that outer ring.
// `lbl` is the label image read for the rings (its shape is the picture's); it writes nothing.
bool _drawn_in_face(const core::Mask& own, const cleanup_detail::Box& box, const core::Labels& lbl,
                    const core::Image& rgb, int k, int target, const InkLabFn& ink_lab, double r);

// The pixels within n steps of `m` in the eight directions, and those whose every pixel within
// n such steps is set, the outside of the window unset: n dilations or erosions by the 3 x 3
// square (m itself for n < 1), worked out at once.
core::Mask _square_reach(const core::Mask& m, int n);
core::Mask _square_core(const core::Mask& m, int n);

// After a shading vote between the inks `pair` over a window: gives back to its ink every
// 8-connected component of masks[p] (the ink's pixels before the vote) of which the vote left
// fewer than `share` of its pixels, when the picture shows its core at least
// max(DRAWN_MIN_DE, DRAWN_DE * de) (CIELAB) away from the other ink's pixels (in `before`) that
// lie between near and 3 near steps around it, near = max(1, rhe(sigma / 3.5)). With `share`
// above DRAWN_SHARE, a component that kept at least DRAWN_SHARE of its pixels is a candidate only
// when it is at least 3 near thick. `voted`, `before`, `rgb` and the masks cover the same window;
// only `voted` is changed, and only back to a component's own ink.
// Only the components holding a pixel the vote took are searched for (from those pixels);
// `every` labels all components instead, for the tests that compare the two.
void _keep_drawn(core::Labels& voted, const core::Labels& before, const core::Image& rgb,
                 std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                 double sigma, double share = DRAWN_SHARE, bool every = false);

// The same on the window `at` of full-size labels and picture, where the labels before the vote
// are given by the masks alone (every pixel of the window outside both masks held neither ink):
// the shading pass votes in place and so keeps no copy of the labels or the picture.
void _keep_drawn_at(core::Labels& lbl, const cleanup_detail::Box& at, const core::Image& rgb,
                    std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                    double sigma, double share = DRAWN_SHARE);

}  // namespace vexel_svg::tracer
