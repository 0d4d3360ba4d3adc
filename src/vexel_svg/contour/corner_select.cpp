/*
 * Chooses the corners of a closed outline and, when sharpening is on, the fixes for them. Corners
 * from the strict search are always kept. A second search with `conc` scaled by SHARPEN_CONC adds
 * candidates, which survive only if sharpening yields a fix for them.
 */
#include "vexel_svg/contour/corner_select_detail.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "vexel_svg/contour/corners.hpp"

namespace vexel_svg::contour {

CornerChoice _corners_and_fixes(const core::Polyline& P, double window, double angle,
                                double conc, double tol, double sharpen) {
  CornerChoice out;
  if (angle > 0) out.corners = find_corners(P, window, angle, conc);
  if (sharpen <= 0 || angle <= 0) return out;
  const std::vector<int>& strict = out.corners;

  const std::size_t n = P.size();
  // s[i] is the length along the outline up to point i. The extra entry includes the closing edge
  // back to point 0.
  std::vector<double> s(n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i) {
    const core::Point d = P[i % n] - P[i - 1];
    s[i] = s[i - 1] + std::hypot(d.x, d.y);
  }
  const double total = s[n];
  auto near_strict = [&](int c) {
    for (int k : strict) {
      // Takes the shorter way round the loop: positions 95 and 5 of 100 are 10 apart, not 90.
      const double d = std::min(core::pmod(s[c] - s[k], total), core::pmod(s[k] - s[c], total));
      if (d <= window) return true;
    }
    return false;
  };

  std::vector<int> cands = strict;
  for (int c : find_corners(P, window, angle, conc * SHARPEN_CONC))
    if (!near_strict(c)) cands.push_back(c);
  std::sort(cands.begin(), cands.end());
  cands.erase(std::unique(cands.begin(), cands.end()), cands.end());

  std::map<int, CornerFix> fix = sharpen_corners(P, cands, window, angle, tol, sharpen);
  std::vector<int> final;
  for (int c : cands)
    if (std::binary_search(strict.begin(), strict.end(), c) || fix.count(c)) final.push_back(c);
  // When candidates were dropped, the fixes are computed again so that they belong to the final
  // list. That list is not filtered a second time.
  if (final != cands) fix = sharpen_corners(P, final, window, angle, tol, sharpen);
  return CornerChoice{final, fix};
}

}  // namespace vexel_svg::contour
