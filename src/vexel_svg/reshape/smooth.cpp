// Smoothing: each loop resampled, smoothed along its length with its corners held and every
// move bounded, then refitted as key curves.
#include <algorithm>
#include <cmath>

#include "core/threads.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

namespace {

// Stretches between corners smoothed on one thread, at the least.
constexpr std::size_t STRETCH_GRAIN = 512;

}  // namespace

Polyline _smooth_loop(const Polyline& P_in, double sigma, double limit, Pins pins) {
  const auto [P, ds] = _resample(P_in);
  const std::size_t n = P.size();
  std::vector<double> lim(n, limit);
  if (pins) {
    const std::vector<double> d = pins->nearest_dist(P);
    for (std::size_t i = 0; i < n; ++i)
      if (d[i] <= PIN_NEAR) lim[i] = PIN_LIMIT;
  }
  const std::vector<int> cs = _corners(P, ds);
  const double sig = sigma / ds;
  const detail::LineGauss gauss(sig);
  if (cs.empty()) return _clamp(P, gauss(P, true), lim);

  Polyline S = P;
  // Each stretch writes only the samples strictly between its two corners, from P alone: the
  // stretches are smoothed side by side.
  core::parallel_ranges(cs.size(), STRETCH_GRAIN, [&](std::size_t lo, std::size_t hi) {
    Polyline Q, E;
    std::vector<double> ql;
    for (std::size_t c = lo; c < hi; ++c) {
      const std::size_t a = static_cast<std::size_t>(cs[c]);
      const std::size_t b = c + 1 < cs.size() ? static_cast<std::size_t>(cs[c + 1])
                                              : static_cast<std::size_t>(cs[0]) + n;
      const std::size_t m = b - a + 1;
      if (m < 5) continue;
      Q.resize(m);
      ql.resize(m);
      for (std::size_t k = 0; k < m; ++k) Q[k] = P[(a + k) % n], ql[k] = lim[(a + k) % n];
      // Point reflection through the corners continues a straight side straight past them,
      // so the filter neither rounds nor pulls the stretch's ends.
      const std::size_t pad = std::min(static_cast<std::size_t>(3.0 * sig) + 1, m - 2);
      E.clear();
      E.reserve(m + 2 * pad);
      for (std::size_t k = pad; k >= 1; --k) E.push_back(2.0 * Q[0] - Q[k]);
      E.insert(E.end(), Q.begin(), Q.end());
      for (std::size_t k = 1; k <= pad; ++k) E.push_back(2.0 * Q[m - 1] - Q[m - 1 - k]);
      const Polyline G = gauss(E, false);
      Polyline R(G.begin() + static_cast<std::ptrdiff_t>(pad),
                 G.begin() + static_cast<std::ptrdiff_t>(pad + m));
      R.front() = Q.front();
      R.back() = Q.back();
      R = _clamp(Q, R, ql);
      for (std::size_t k = 1; k + 1 < m; ++k) S[(a + k) % n] = R[k];
    }
  });
  return S;
}

Shape smooth(const Shape& sub, double px, int level, Pins pins) {
  const SmoothRow row = SMOOTH_LEVELS.at(level);
  Shape out;
  out.reserve(sub.size());
  for (const Subpath& s : sub) {
    const Polyline P = detail::divided(dense(s.start, s.segs), px);
    if (P.size() < 12 || std::abs(_area(P)) < 4.0) {
      out.push_back(s);
      continue;
    }
    const Polyline S = _smooth_loop(P, row.sigma, row.limit, pins);
    const std::optional<Subpath> fit = _fit_keys(S, row.tol, 0.6);
    out.push_back(fit ? _scaled(*fit, px) : s);
  }
  return out;
}

}  // namespace vexel_svg::reshape
