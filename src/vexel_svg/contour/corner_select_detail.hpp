#pragma once
// Corner selection for the loop fitter: which points of a closed outline become corners of the
// fitted outline, and how each rounded corner is sharpened. Module-private (the loop fitter is
// its one caller; tests drive it alone); callers use fit_loop.hpp.
#include <map>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/contour/sharpen.hpp"

namespace vexel_svg::contour {

// Soft corners are looked for at the strict concentration times this factor.
inline constexpr double SHARPEN_CONC = 0.75;

// The chosen corners (ascending indices into the outline, each once) and the sharpening fix of
// every corner that sharpening rebuilt.
struct CornerChoice {
  std::vector<int> corners;
  std::map<int, CornerFix> fixes;
  friend bool operator==(const CornerChoice&, const CornerChoice&) = default;
};

// Corners of the closed outline `P` (pixels, unsmoothed). Strict corners are found at `conc`
// with `window` (arc length) and `angle` (radians; <= 0 means no corners). Without sharpening
// (`sharpen` <= 0) they are the result, with no fixes. With sharpening, softer corners found at
// conc * SHARPEN_CONC that lie farther than `window` round the outline from every strict corner
// are offered to `sharpen_corners` (tolerance `tol`, radius `sharpen`) together with the strict
// ones; a soft corner is kept only when it was fixed, a strict one always. When soft corners
// were dropped, sharpening runs again on the final list so that every flank is bounded by its
// final neighbours.
CornerChoice _corners_and_fixes(const core::Polyline& P, double window, double angle,
                                double conc, double tol, double sharpen);

}  // namespace vexel_svg::contour
