// Arc-length resampling of a closed loop and the periodic smoothing along it.
#include <cmath>
#include <vector>

#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour {

std::pair<core::Polyline, double> _resample_closed(const core::Polyline& P, double step,
                                                   int min_n) {
  if (P.empty()) return {core::Polyline(static_cast<std::size_t>(min_n), core::Point{}), 0.0};
  // The closing edge belongs to the path: walk back to the first point.
  std::vector<double> s{0.0}, xs{P[0].x}, ys{P[0].y};
  for (std::size_t j = 1; j <= P.size(); ++j) {
    const core::Point& a = P[j - 1];
    const core::Point& b = P[j % P.size()];
    s.push_back(s.back() + std::hypot(b.x - a.x, b.y - a.y));
    xs.push_back(b.x);
    ys.push_back(b.y);
  }
  const double L = s.back();
  double want = core::rhe(L / step);
  if (!(want >= min_n)) want = min_n;  // also catches a NaN length
  const int n = core::to_int(want);
  std::vector<double> t(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) t[static_cast<std::size_t>(k)] = k * L / n;
  const std::vector<double> x = core::interp(t, s, xs), y = core::interp(t, s, ys);
  core::Polyline out(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = {x[k], y[k]};
  return {out, L / n};
}

namespace detail {

core::Polyline smooth_closed(const core::Polyline& P, double s) {
  const std::size_t n = P.size();
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = P[i].x;
    ys[i] = P[i].y;
  }
  // Folded modulo n, a Gaussian of more than twice the loop's sample count is flat to far below
  // double precision (the periodic kernel deviates from its mean by ~exp(-2 pi^2 s^2 / n^2)):
  // every sample becomes the mean, without building a kernel of millions of taps when the
  // spacing is tiny.
  if (!(s < 2.0 * static_cast<double>(n))) {
    const core::Point m{core::mean(xs), core::mean(ys)};
    return core::Polyline(n, m);
  }
  xs = core::gaussian_filter1d(xs, s, core::Border::Wrap);
  ys = core::gaussian_filter1d(ys, s, core::Border::Wrap);
  core::Polyline out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {xs[i], ys[i]};
  return out;
}

}  // namespace detail
}  // namespace vexel_svg::contour
