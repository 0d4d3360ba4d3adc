/*
 * Runs the two coordinates of an outline through one shared one-dimensional Gaussian. A loop goes
 * straight in with a wrapping border, while an open run is first lengthened by reflected points
 * and cut back to its own length afterwards. Very small sigmas return the input before any
 * filtering.
 */
#include "vexel_svg/contour/smooth.hpp"

#include <algorithm>
#include <cmath>

#include "core/filters.hpp"

namespace vexel_svg::contour {
namespace {

core::Polyline filter(const core::Polyline& Q, double sigma, core::Border border) {
  const std::size_t n = Q.size();
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = Q[i].x;
    ys[i] = Q[i].y;
  }
  xs = core::gaussian_filter1d(xs, sigma, border);
  ys = core::gaussian_filter1d(ys, sigma, border);
  core::Polyline out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {xs[i], ys[i]};
  return out;
}

}  // namespace

core::Polyline _gauss(const core::Polyline& Q, double sigma_pts, const std::string& mode,
                      double unshrink) {
  const core::Border border = mode == "wrap" ? core::Border::Wrap : core::Border::Nearest;
  core::Polyline G = filter(Q, sigma_pts, border);
  if (unshrink <= 0) return G;
  // What one more pass would take away, added back: pushes bends outward, leaves lines alone.
  const core::Polyline GG = filter(G, sigma_pts, border);
  // GG is complete before G is overwritten, so no correction sees an already corrected neighbour.
  for (std::size_t i = 0; i < G.size(); ++i) G[i] = G[i] + unshrink * (G[i] - GG[i]);
  return G;
}

core::Polyline smooth_closed(const core::Polyline& P, double sigma_pts, double unshrink) {
  if (sigma_pts <= 0.3) return P;
  return _gauss(P, sigma_pts, "wrap", unshrink);
}

core::Polyline smooth_open(const core::Polyline& P, double sigma_pts, double unshrink) {
  const int n = static_cast<int>(P.size());
  if (sigma_pts <= 0.3 || n < 5) return P;
  // The cap keeps the mirrored indices in range: n = 5 and sigma_pts = 1 give min(3, 4) = 3, so Q
  // holds 11 points.
  const int k = std::min(n - 2, static_cast<int>(std::ceil(4 * sigma_pts)));
  core::Polyline Q;
  Q.reserve(n + 2 * k);
  for (int m = k; m >= 1; --m) Q.push_back(2.0 * P[0] - P[m]);
  Q.insert(Q.end(), P.begin(), P.end());
  for (int m = n - 2; m >= n - 1 - k; --m) Q.push_back(2.0 * P[n - 1] - P[m]);
  const core::Polyline G = _gauss(Q, sigma_pts, "nearest", unshrink);
  core::Polyline out(G.begin() + k, G.begin() + k + n);
  // Where k is capped, the filter's window can reach past the mirrored points and shift the ends,
  // so they are restored.
  out.front() = P.front();
  out.back() = P.back();
  return out;
}

}  // namespace vexel_svg::contour
