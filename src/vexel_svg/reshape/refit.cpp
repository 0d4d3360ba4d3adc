// Even resampling of a closed loop, Gaussian smoothing along it, and the key-curve refit.
#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/contour/smooth.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

std::pair<Polyline, double> _resample(const Polyline& P, double step) {
  const double L = detail::perimeter(P);
  // Checked before anything is allocated; NaN fails the test too.
  if (!(core::rhe(L / step) <= MAX_POINTS) && L != 0.0) throw core::ValueError(TOO_MANY_POINTS);
  return contour::_resample_closed(P, step, 16);
}

std::optional<Subpath> _fit_keys(const Polyline& S, double tol, double sigma) {
  const double L = detail::perimeter(S);
  const double f = std::max(1.0, L / FIT_BUDGET);
  const Subpath fit = contour::fit_loop_keys_px(detail::divided(S, f), tol / f, sigma / f, 55.0);
  if (fit.segs.empty()) return std::nullopt;  // the fitter found no shape
  return _scaled(fit, f);
}

namespace detail {

Polyline gauss(const Polyline& P, double sig, bool wrap) {
  const std::size_t n = P.size();
  if (wrap && !(sig < 2.0 * static_cast<double>(n))) {
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) xs[i] = P[i].x, ys[i] = P[i].y;
    return Polyline(n, Point{core::mean(xs), core::mean(ys)});
  }
  return contour::_gauss(P, sig, wrap ? "wrap" : "nearest", 0.0);
}

}  // namespace detail

}  // namespace vexel_svg::reshape
