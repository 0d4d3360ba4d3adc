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
  Polyline out;
  std::vector<double> s;
  const double spacing = resample_onto(P, step, out, s);
  return {std::move(out), spacing};
}

double resample_onto(const Polyline& P, double step, Polyline& out, std::vector<double>& s) {
  constexpr int MIN_N = 16;
  const std::size_t m = P.size();
  if (m == 0) {
    out.insert(out.end(), MIN_N, Point{});
    return 0.0;
  }
  // The arc length at each point and back at the first: the perimeter is its last value,
  // summed edge by edge in the same order as detail::perimeter.
  s.resize(m + 1);
  s[0] = 0.0;
  double L = 0.0;
  for (std::size_t j = 1; j <= m; ++j) {
    const Point& a = P[j - 1];
    const Point& b = P[j == m ? 0 : j];
    L += edge_length(b.x - a.x, b.y - a.y);
    s[j] = L;
  }
  const double want0 = core::rhe(L / step);
  // Checked before the samples are made; NaN fails the test too. A length that passes is
  // finite, and so is every point.
  if (!(want0 <= MAX_POINTS) && L != 0.0) throw core::ValueError(TOO_MANY_POINTS);
  const double want = want0 >= MIN_N ? want0 : MIN_N;
  const int n = core::to_int(want);
  if (out.capacity() - out.size() < static_cast<std::size_t>(n))
    out.reserve(std::max(out.size() + static_cast<std::size_t>(n), 2 * out.capacity()));
  // Linear interpolation along the arc lengths as core::interp does it, to the last bit: the
  // value at a knot is the knot's own, between knots the slope times the offset from the
  // lower knot, or from the upper one when that gives no number.
  const auto on = [](double v, double x0, double x1, double f0, double f1) {
    if (x0 == v) return f0;
    const double slope = (f1 - f0) / (x1 - x0);
    double r = slope * (v - x0) + f0;
    if (std::isnan(r)) {
      r = slope * (v - x1) + f1;
      if (std::isnan(r) && f0 == f1) r = f0;
    }
    return r;
  };
  const double* xp = s.data();
  std::size_t j = 0;
  for (int k = 0; k < n; ++k) {
    const double v = k * L / n;
    // At or past the end of the lengths, or before their start: the first point, which
    // closes the loop.
    if (!(v >= xp[0] && v < xp[m])) {
      out.push_back(std::isnan(v) ? Point{v, v} : P[0]);
      continue;
    }
    if (v < xp[j]) j = static_cast<std::size_t>(std::upper_bound(xp, xp + m + 1, v) - xp) - 1;
    while (xp[j + 1] <= v) ++j;
    const Point& a = P[j];
    const Point& b = P[j + 1 == m ? 0 : j + 1];
    out.push_back({on(v, xp[j], xp[j + 1], a.x, b.x), on(v, xp[j], xp[j + 1], a.y, b.y)});
  }
  return L / n;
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
