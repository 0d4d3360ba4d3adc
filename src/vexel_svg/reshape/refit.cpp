// Even resampling of a closed loop, Gaussian smoothing along it, and the key-curve refit.
#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NIMBAL_AVX_LENGTHS 1
#endif

#include "core/errors.hpp"
#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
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

namespace {

#ifdef NIMBAL_AVX_LENGTHS
// The lengths of four edges at once where the processor has AVX, chosen when the program runs
// (the build targets plain x86-64): each lane takes both of the correction's branches, one
// rounding an operation as edge_length's steps (no fused multiply-add), and keeps the one its
// test picks, so every length keeps its bits. `x` and `y` hold the edges' sides; false, and
// nothing written, when some lane lies outside the range edge_length works out in line (or is
// NaN): edge_length itself takes those.
__attribute__((target("avx"))) inline bool edge_lengths4(__m256d x, __m256d y, __m256d& out) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  x = _mm256_andnot_pd(sign, x), y = _mm256_andnot_pd(sign, y);
  // The longer and the shorter side (equal sides are the same either way).
  const __m256d ax = _mm256_max_pd(x, y), ay = _mm256_min_pd(x, y);
  // (max and min pass a NaN over, so the sides themselves are tested for it.)
  const __m256d common = _mm256_and_pd(
      _mm256_cmp_pd(x, y, _CMP_ORD_Q),
      _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(0x1p511), _CMP_LE_OQ),
                    _mm256_cmp_pd(ay, _mm256_set1_pd(0x1p-459), _CMP_GE_OQ)));
  if (_mm256_movemask_pd(common) != 0xF) return false;
  const __m256d h = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ax, ax), _mm256_mul_pd(ay, ay)));
  const __m256d ay2 = _mm256_add_pd(ay, ay);
  // h <= 2 ay
  const __m256d da = _mm256_sub_pd(h, ay);
  const __m256d t1a = _mm256_mul_pd(ax, _mm256_sub_pd(_mm256_add_pd(da, da), ax));
  const __m256d axy = _mm256_sub_pd(ax, ay);
  const __m256d t2a = _mm256_mul_pd(_mm256_sub_pd(da, _mm256_add_pd(axy, axy)), da);
  // else
  const __m256d db = _mm256_sub_pd(h, ax);
  const __m256d t1b = _mm256_mul_pd(_mm256_add_pd(db, db), _mm256_sub_pd(ax, ay2));
  const __m256d t2b =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), db), ay), ay),
                    _mm256_mul_pd(db, db));
  const __m256d near = _mm256_cmp_pd(h, ay2, _CMP_LE_OQ);
  const __m256d t = _mm256_blendv_pd(_mm256_add_pd(t1b, t2b), _mm256_add_pd(t1a, t2a), near);
  const __m256d r = _mm256_sub_pd(h, _mm256_div_pd(t, _mm256_add_pd(h, h)));
  // A side this much shorter adds itself.
  const __m256d thin = _mm256_cmp_pd(_mm256_mul_pd(ax, _mm256_set1_pd(0x1p-54)), ay, _CMP_GE_OQ);
  out = _mm256_blendv_pd(r, _mm256_add_pd(ax, ay), thin);
  return true;
}

// s[j] = s[j - 1] + the length of edge P[j - 1] -> P[j], for j = 1 .. as far as whole groups of
// four edges go before the closing one; returns the next j.
__attribute__((target("avx"))) std::size_t arc_lengths_avx(const Polyline& P, double* s) {
  static_assert(sizeof(Point) == 2 * sizeof(double));
  const std::size_t m = P.size();
  const double* p = &P[0].x;
  double L = s[0];
  std::size_t j = 1;
  for (; j + 3 < m; j += 4) {
    // Points j - 1 .. j + 2 and j .. j + 3, x and y in turn: their differences, then the x and
    // y sides of edges j, j + 2 (low halves) and j + 1, j + 3 (high halves).
    const double* a = p + 2 * (j - 1);
    const __m256d d01 = _mm256_sub_pd(_mm256_loadu_pd(a + 2), _mm256_loadu_pd(a));
    const __m256d d23 = _mm256_sub_pd(_mm256_loadu_pd(a + 6), _mm256_loadu_pd(a + 4));
    const __m256d dx = _mm256_unpacklo_pd(d01, d23), dy = _mm256_unpackhi_pd(d01, d23);
    alignas(32) double len[4];
    __m256d v;
    if (edge_lengths4(dx, dy, v)) {
      _mm256_store_pd(len, v);
    } else {
      alignas(32) double sx[4], sy[4];
      _mm256_store_pd(sx, dx), _mm256_store_pd(sy, dy);
      for (int k = 0; k < 4; ++k) len[k] = edge_length(sx[k], sy[k]);
    }
    // Lanes hold edges j, j + 2, j + 1, j + 3.
    s[j] = L += len[0];
    s[j + 1] = L += len[2];
    s[j + 2] = L += len[1];
    s[j + 3] = L += len[3];
  }
  return j;
}

bool wide_lengths() {
  static const bool ok = __builtin_cpu_supports("avx");
  return ok;
}
#endif

// s[j] = the arc length of P at point j (j = 0 .. m, the last back at the first point), each
// edge's length summed in order.
void arc_lengths(const Polyline& P, std::vector<double>& s) {
  const std::size_t m = P.size();
  s.resize(m + 1);
  s[0] = 0.0;
  std::size_t j = 1;
#ifdef NIMBAL_AVX_LENGTHS
  if (wide_lengths()) j = arc_lengths_avx(P, s.data());
#endif
  for (; j <= m; ++j) {
    const Point& a = P[j - 1];
    const Point& b = P[j == m ? 0 : j];
    s[j] = s[j - 1] + edge_length(b.x - a.x, b.y - a.y);
  }
}

}  // namespace

double resample_onto(const Polyline& P, double step, Polyline& out, std::vector<double>& s) {
  constexpr int MIN_N = 16;
  const std::size_t m = P.size();
  if (m == 0) {
    out.insert(out.end(), MIN_N, Point{});
    return 0.0;
  }
  // The arc length at each point and back at the first: the perimeter is its last value,
  // summed edge by edge in the same order as detail::perimeter.
  arc_lengths(P, s);
  const double L = s[m];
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

namespace {

// Samples of one filtered stretch of a long line on one thread.
constexpr std::size_t GAUSS_GRAIN = 32768;

// Whether the widths the filter takes for itself: positive and finite (core::gaussian_filter1d
// returns the line for a width of 1e-15 or less and refuses one that is no number).
bool own_width(double sig) { return sig > 1e-15 && std::isfinite(sig); }

}  // namespace

LineGauss::LineGauss(double sig)
    : r_(own_width(sig) ? core::gaussian_radius(sig) : 0),
      k_(own_width(sig) ? core::gaussian_kernel1d(sig, r_) : std::vector<double>{}),
      sig_(sig) {}

void LineGauss::stretch(const Polyline& P, bool wrap, std::size_t lo, std::size_t hi, Point* out,
                        std::vector<double>& ext) const {
  const long long n = static_cast<long long>(P.size()), r = r_;
  const std::size_t m = hi - lo, span = m + 2 * static_cast<std::size_t>(r);
  ext.resize(2 * span);
  double* ex = ext.data();
  double* ey = ext.data() + span;
  // The line continued past its ends by the border rule, as core's filters extend it.
  for (std::size_t j = 0; j < span; ++j) {
    const long long i = static_cast<long long>(lo + j) - r;
    const long long at = i >= 0 && i < n ? i : wrap ? core::pmod(i, n) : (i < 0 ? 0 : n - 1);
    ex[j] = P[static_cast<std::size_t>(at)].x;
    ey[j] = P[static_cast<std::size_t>(at)].y;
  }
  // core's Gaussian sums: the centre's weight first, then the pairs from the outermost inwards.
  const double* c = k_.data() + r;
  for (std::size_t i = 0; i < m; ++i) out[i] = {ex[i + r_] * c[0], ey[i + r_] * c[0]};
  for (int j = r_; j >= 1; --j) {
    const double* xl = ex + (r_ - j);
    const double* xh = ex + (r_ + j);
    const double* yl = ey + (r_ - j);
    const double* yh = ey + (r_ + j);
    for (std::size_t i = 0; i < m; ++i) {
      out[i].x += (xl[i] + xh[i]) * c[j];
      out[i].y += (yl[i] + yh[i]) * c[j];
    }
  }
}

Polyline LineGauss::operator()(const Polyline& P, bool wrap) const {
  const std::size_t n = P.size();
  if (wrap && !(sig_ < 2.0 * static_cast<double>(n))) {
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) xs[i] = P[i].x, ys[i] = P[i].y;
    return Polyline(n, Point{core::mean(xs), core::mean(ys)});
  }
  if (!own_width(sig_) || n == 0) return contour::_gauss(P, sig_, wrap ? "wrap" : "nearest", 0.0);
  Polyline out(n);
  // Every sample is the same sum of its own window wherever the line is cut.
  core::parallel_ranges(n, GAUSS_GRAIN, [&](std::size_t lo, std::size_t hi) {
    std::vector<double> ext;
    stretch(P, wrap, lo, hi, out.data() + lo, ext);
  });
  return out;
}

Polyline gauss(const Polyline& P, double sig, bool wrap) { return LineGauss(sig)(P, wrap); }

}  // namespace detail

}  // namespace vexel_svg::reshape
