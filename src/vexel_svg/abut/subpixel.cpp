// Sub-pixel edge placement: a border chain on the pixel staircase is moved onto the colour
// boundary that the work picture shows between its two regions.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"
#include "vexel_svg/contour/smooth.hpp"

namespace vexel_svg::abut {
namespace {

// Smallest squared RGB distance of two region colours worth placing an edge between.
constexpr double MIN_CONTRAST2 = 900.0;
// A sample is a clean blend of the two colours when its distance from their line, relative to
// their distance, stays below this.
constexpr double CLEAN_RESID = 0.35;
// Points searched per batch, so that memory stays bounded on long chains and wide bands.
constexpr std::size_t CHUNK = 2048;

std::vector<double> gauss(const std::vector<double>& v, bool closed) {
  core::Polyline q(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) q[i] = {v[i], 0.0};
  q = contour::_gauss(q, SUB_SIGMA, closed ? "wrap" : "nearest", 0.0);
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = q[i].x;
  return out;
}

// Piecewise-linear fill of the unmeasured offsets; beyond the first and last measured point
// an open chain keeps their values, a closed one interpolates across its seam.
std::vector<double> fill(const std::vector<std::optional<double>>& shift, bool closed) {
  const std::size_t n = shift.size();
  std::vector<double> xs, vs;
  for (int rep = closed ? -1 : 0; rep <= (closed ? 1 : 0); ++rep)  // a loop repeats every n points
    for (std::size_t i = 0; i < n; ++i)
      if (shift[i]) {
        xs.push_back(static_cast<double>(i) + static_cast<double>(rep) * static_cast<double>(n));
        vs.push_back(*shift[i]);
      }
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = shift[i] ? *shift[i] : core::interp(static_cast<double>(i), xs, vs);
  return out;
}

}  // namespace

std::vector<double> _sample(const core::Image& col, const core::Polyline& pts) {
  const int h = col.height(), w = col.width();
  if (h <= 0 || w <= 0) throw core::ValueError("cannot sample an empty picture");
  if (col.channels() < 3) throw core::ValueError("colour sampling needs a picture of 3 channels");
  std::vector<double> out(pts.size() * 3);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    double x = std::min(std::max(pts[k].x - 0.5, 0.0), w - 1.001);
    double y = std::min(std::max(pts[k].y - 0.5, 0.0), h - 1.001);
    if (!std::isfinite(x) || !std::isfinite(y)) throw core::ValueError("cannot sample at a non-finite point");
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    // On a picture one pixel wide (or high) the clamp leaves x (y) just below 0; both columns
    // of the blend are then the single column.
    const int xa = std::max(x0, 0), xb = std::min(x0 + 1, w - 1);
    const int ya = std::max(y0, 0), yb = std::min(y0 + 1, h - 1);
    for (int c = 0; c < 3; ++c) {
      const double top = col(ya, xa, c) * (1 - fx) + col(ya, xb, c) * fx;
      const double bot = col(yb, xa, c) * (1 - fx) + col(yb, xb, c) * fx;
      out[k * 3 + c] = top * (1 - fy) + bot * fy;
    }
  }
  return out;
}

core::Polyline subpixel_chain(const core::Polyline& P, bool closed, const std::optional<Rgb>& a_rgb,
                              const std::optional<Rgb>& b_rgb, const core::Image& col, double band) {
  const std::size_t n = P.size();
  if (n < 3 || !a_rgb || !b_rgb) return P;
  const Rgb& a = *a_rgb;
  const Rgb& b = *b_rgb;
  const Rgb ab{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const double ab2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  if (ab2 < MIN_CONTRAST2) return P;
  const double abn = std::sqrt(ab2);

  // The staircase smoothed, and each point's normal towards the chain's left (region a).
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = P[i].x;
    ys[i] = P[i].y;
  }
  xs = gauss(xs, closed);
  ys = gauss(ys, closed);
  core::Polyline sm(n);
  for (std::size_t i = 0; i < n; ++i) sm[i] = {xs[i], ys[i]};
  core::Polyline nrm(n);
  for (std::size_t i = 0; i < n; ++i) {
    core::Point d;
    if (closed) {
      d = (sm[(i + 1) % n] - sm[(i + n - 1) % n]) / 2.0;
    } else if (i == 0) {
      d = sm[1] - sm[0];
    } else if (i == n - 1) {
      d = sm[n - 1] - sm[n - 2];
    } else {
      d = (sm[i + 1] - sm[i - 1]) / 2.0;
    }
    const double L = std::sqrt(d.x * d.x + d.y * d.y);
    nrm[i] = L > 1e-9 ? core::Point{d.y, -d.x} / L : core::Point{0.0, 0.0};
  }

  // Offsets from -band upward in steps of SUB_STEP, band itself included when on the grid.
  const double mf = std::ceil((2 * band + 1e-9) / SUB_STEP);
  const std::size_t m = mf > 0 ? static_cast<std::size_t>(core::to_int64(mf)) : 0;
  std::vector<double> offs(m);
  for (std::size_t j = 0; j < m; ++j) offs[j] = -band + static_cast<double>(j) * SUB_STEP;

  // Share of colour a (0 at b, 1 at a, not clamped) and distance from the a-b line.
  auto model = [&](const double* c, double& share, double& resid) {
    const double d0 = c[0] - b[0], d1 = c[1] - b[1], d2 = c[2] - b[2];
    share = (d0 * ab[0] + d1 * ab[1] + d2 * ab[2]) / ab2;
    const double r0 = d0 - share * ab[0], r1 = d1 - share * ab[1], r2 = d2 - share * ab[2];
    resid = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2) / abn;
  };

  // Orientation, once for the whole chain: normally the share rises towards region a.
  bool flip = false;
  if (m > 0) {
    core::Polyline ends(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      ends[2 * i] = sm[i] + offs.front() * nrm[i];
      ends[2 * i + 1] = sm[i] + offs.back() * nrm[i];
    }
    const std::vector<double> c = _sample(col, ends);
    double first = 0.0, last = 0.0, r = 0.0, s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      model(&c[6 * i], s, r);
      first += s;
      model(&c[6 * i + 3], s, r);
      last += s;
    }
    flip = last / static_cast<double>(n) < first / static_cast<double>(n);
  }
  std::vector<double> o(m);
  for (std::size_t j = 0; j < m; ++j) o[j] = flip ? -offs[j] : offs[j];

  std::vector<std::optional<double>> shift(n);
  bool any = false;
  const long long mid = static_cast<long long>(m / 2);
  std::vector<double> share(m), resid(m);
  for (std::size_t i0 = 0; i0 < n && m > 0; i0 += CHUNK) {
    const std::size_t i1 = std::min(n, i0 + CHUNK);
    core::Polyline pts;
    pts.reserve((i1 - i0) * m);
    for (std::size_t i = i0; i < i1; ++i)
      for (std::size_t j = 0; j < m; ++j) pts.push_back(sm[i] + offs[j] * nrm[i]);
    const std::vector<double> c = _sample(col, pts);
    for (std::size_t i = i0; i < i1; ++i) {
      const double* ci = &c[(i - i0) * m * 3];
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t src = flip ? m - 1 - j : j;
        model(ci + 3 * src, share[j], resid[j]);
      }
      // Only a clean rise through one half counts; the crossing nearest the middle wins.
      long long best = -1, best_d = 0;
      for (std::size_t j = 0; j + 1 < m; ++j) {
        if (!(resid[j] < CLEAN_RESID && resid[j + 1] < CLEAN_RESID)) continue;
        if (!(share[j] < 0.5 && 0.5 <= share[j + 1])) continue;
        const long long dj = std::llabs(static_cast<long long>(j) - mid);
        if (best < 0 || dj < best_d) {
          best = static_cast<long long>(j);
          best_d = dj;
        }
      }
      if (best < 0) continue;
      const std::size_t j = static_cast<std::size_t>(best);
      const double f = (0.5 - share[j]) / std::max(share[j + 1] - share[j], 1e-9);
      shift[i] = o[j] + f * (o[j + 1] - o[j]);
      any = true;
    }
  }

  core::Polyline out;
  if (!any) {
    out = sm;
  } else {
    const std::vector<double> filled = gauss(fill(shift, closed), closed);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = sm[i] + filled[i] * nrm[i];
  }
  if (!closed) {
    // Chains still meet exactly at their junctions.
    out.front() = P.front();
    out.back() = P.back();
  }
  return out;
}

}  // namespace vexel_svg::abut
