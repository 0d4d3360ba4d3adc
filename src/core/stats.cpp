#include "core/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/numbers.hpp"

namespace core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool has_nan(const std::vector<double>& x) {
  for (double v : x)
    if (std::isnan(v)) return true;
  return false;
}

// Pairwise summation: fewer than eight values are added in order; up to 128 go into eight
// interleaved running sums joined as ((0+1)+(2+3))+((4+5)+(6+7)), the values past the last
// full eight added after; longer runs are split in two (the first part a multiple of eight
// long) and each part summed so.
double pairwise(const double* a, std::size_t n) {
  if (n < 8) {
    double r = 0.0;
    for (std::size_t i = 0; i < n; ++i) r += a[i];
    return r;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

double lerp(double a, double b, double t) {
  const double d = b - a;
  return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

// Where percentile q falls among n sorted values: the fractional position (n - 1) q / 100,
// evaluated as n f + (1 - f) - 1 with f = q / 100 (that order of operations fixes the last bit
// of every percentile).
double rank(std::size_t n, double q) {
  const double f = q / 100.0;
  return static_cast<double>(n) * f + (1.0 + f * -1.0) - 1.0;
}

double sorted_percentile(const std::vector<double>& s, double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw ValueError("Percentiles must be in the range [0, 100]");
  const std::size_t n = s.size();
  const double vi = rank(n, q);
  if (vi >= static_cast<double>(n) - 1.0) return s[n - 1];
  if (vi < 0.0) return s[0];
  const double lo = std::floor(vi);
  const std::size_t i = static_cast<std::size_t>(lo);
  return lerp(s[i], s[i + 1], vi - lo);
}

// Puts the values at positions at[a .. b) (increasing, within lo .. hi - 1) where a full sort
// of x[lo .. hi) would put them, by selection: enough for sorted_percentile, at a fraction of a
// sort's cost on long inputs.
void place(std::vector<double>& x, std::size_t lo, std::size_t hi, const std::size_t* a,
           const std::size_t* b) {
  if (a == b) return;
  const std::size_t* mid = a + (b - a) / 2;
  std::nth_element(x.begin() + static_cast<std::ptrdiff_t>(lo),
                   x.begin() + static_cast<std::ptrdiff_t>(*mid),
                   x.begin() + static_cast<std::ptrdiff_t>(hi));
  place(x, lo, *mid, a, mid);
  place(x, *mid + 1, hi, mid + 1, b);
}

// x (no NaN, not empty) with the values sorted_percentile reads for each of qs in place.
void place_percentiles(std::vector<double>& x, const std::vector<double>& qs) {
  const std::size_t n = x.size();
  std::vector<std::size_t> at;
  for (double q : qs) {
    const double vi = rank(n, q);
    if (vi >= static_cast<double>(n) - 1.0) {
      at.push_back(n - 1);
    } else if (vi < 0.0) {
      at.push_back(0);
    } else {
      const std::size_t i = static_cast<std::size_t>(std::floor(vi));
      at.push_back(i);
      at.push_back(i + 1);
    }
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  place(x, 0, n, at.data(), at.data() + at.size());
}

}  // namespace

double median(std::vector<double> x) {
  if (x.empty() || has_nan(x)) return kNaN;
  const std::size_t n = x.size(), h = n / 2;
  std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(h), x.end());
  const double hi = x[h];
  if (n % 2) return hi;
  const double lo = *std::max_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(h));
  return (lo + hi) / 2.0;
}

double percentile(std::vector<double> x, double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw ValueError("Percentiles must be in the range [0, 100]");
  if (x.empty() || has_nan(x)) return kNaN;
  place_percentiles(x, {q});
  return sorted_percentile(x, q);
}

std::vector<double> percentiles(std::vector<double> x, const std::vector<double>& qs) {
  for (double q : qs)
    if (!(q >= 0.0 && q <= 100.0)) throw ValueError("Percentiles must be in the range [0, 100]");
  std::vector<double> out;
  out.reserve(qs.size());
  if (x.empty() || has_nan(x)) {
    out.assign(qs.size(), kNaN);
    return out;
  }
  place_percentiles(x, qs);
  for (double q : qs) out.push_back(sorted_percentile(x, q));
  return out;
}

double sum(const std::vector<double>& x) { return pairwise(x.data(), x.size()); }

double mean(const std::vector<double>& x) {
  if (x.empty()) return kNaN;
  return sum(x) / static_cast<double>(x.size());
}

double pvariance(const std::vector<double>& x) {
  if (x.empty()) return kNaN;
  const double m = mean(x);
  std::vector<double> d(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) d[i] = (x[i] - m) * (x[i] - m);
  return sum(d) / static_cast<double>(x.size());
}

double pstdev(const std::vector<double>& x) { return std::sqrt(pvariance(x)); }

double pearson(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) throw ValueError("all the input array dimensions must match");
  if (x.empty()) return kNaN;
  const double mx = mean(x), my = mean(y);
  std::vector<double> xy(x.size()), xx(x.size()), yy(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double a = x[i] - mx, b = y[i] - my;
    xy[i] = a * b;
    xx[i] = a * a;
    yy[i] = b * b;
  }
  const double den = std::sqrt(sum(xx) * sum(yy));
  if (!(den > 0.0)) return kNaN;
  const double r = sum(xy) / den;
  return std::max(-1.0, std::min(1.0, r));
}

std::vector<double> histogram(const std::vector<double>& x, int bins, double lo, double hi,
                              const std::vector<double>* weights) {
  if (bins < 1) throw ValueError("`bins` must be positive, when an integer");
  if (!std::isfinite(lo) || !std::isfinite(hi))
    throw ValueError("supplied range of [" + std::to_string(lo) + ", " + std::to_string(hi) +
                     "] is not finite");
  if (lo > hi) throw ValueError("max must be larger than min in range parameter.");
  if (weights && weights->size() != x.size())
    throw ValueError("weights should have the same shape as a.");
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  // Bin edges as an even spacing from lo to hi, the last edge exactly hi.
  std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
  const double step = (hi - lo) / bins;
  for (int i = 0; i <= bins; ++i) edges[i] = i * step + lo;
  edges[bins] = hi;
  const double norm = bins / (hi - lo);
  std::vector<double> out(static_cast<std::size_t>(bins), 0.0);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double v = x[k];
    if (!(v >= lo && v <= hi)) continue;
    long i = static_cast<long>((v - lo) * norm);
    if (i == bins) --i;
    if (v < edges[i]) --i;
    else if (i != bins - 1 && v >= edges[i + 1]) ++i;
    out[i] += weights ? (*weights)[k] : 1.0;
  }
  return out;
}

namespace {
void check_knots(const std::vector<double>& xp, const std::vector<double>& fp) {
  if (xp.empty()) throw ValueError("array of sample points is empty");
  if (xp.size() != fp.size()) throw ValueError("fp and xp are not of the same length.");
}

// The value at x on interval j, the last knot with xp[j] <= x.
double interp_on(std::size_t j, double x, const std::vector<double>& xp,
                 const std::vector<double>& fp) {
  if (j == xp.size() - 1 || xp[j] == x) return fp[j];
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  double r = slope * (x - xp[j]) + fp[j];
  if (std::isnan(r)) {  // an infinite slope: try from the other end
    r = slope * (x - xp[j + 1]) + fp[j + 1];
    if (std::isnan(r) && fp[j] == fp[j + 1]) r = fp[j];
  }
  return r;
}

// x inside the knots: xp[0] <= x < xp[n - 1].
bool within(double x, const std::vector<double>& xp) {
  return x >= xp[0] && x < xp[xp.size() - 1];
}

double interp_one(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
  const std::size_t n = xp.size();
  if (std::isnan(x)) return x;
  if (x == xp[n - 1]) return fp[n - 1];
  if (x > xp[n - 1]) return fp[n - 1];
  if (x < xp[0]) return fp[0];
  // xp[j] <= x < xp[j+1]
  const std::size_t j = static_cast<std::size_t>(
      std::upper_bound(xp.begin(), xp.end(), x) - xp.begin()) - 1;
  return interp_on(j, x, xp, fp);
}
}  // namespace

double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
  check_knots(xp, fp);
  return interp_one(x, xp, fp);
}

std::vector<double> interp(const std::vector<double>& x, const std::vector<double>& xp,
                           const std::vector<double>& fp) {
  check_knots(xp, fp);
  std::vector<double> out;
  out.reserve(x.size());
  // Over ascending knots, a query at or after the previous one's interval walks on from it
  // instead of searching afresh (a resampling walk costs its length, not its length times a
  // search): the interval is the same, and so is the value.
  bool ascending = true;
  for (std::size_t i = 0; i + 1 < xp.size() && ascending; ++i) ascending = xp[i] <= xp[i + 1];
  std::size_t j = 0;
  for (double v : x) {
    if (!ascending || !within(v, xp) || v < xp[j]) {
      out.push_back(interp_one(v, xp, fp));
      continue;
    }
    while (xp[j + 1] <= v) ++j;
    out.push_back(interp_on(j, v, xp, fp));
  }
  return out;
}

std::vector<double> unwrap(const std::vector<double>& p, double discont, double period) {
  std::vector<double> up(p);
  if (p.size() < 2) return up;
  const double high = period / 2.0, low = -high;
  double correction = 0.0;
  for (std::size_t i = 1; i < p.size(); ++i) {
    const double dd = p[i] - p[i - 1];
    double ddmod = pmod(dd - low, period) + low;
    if (ddmod == low && dd > 0) ddmod = high;
    double ph = ddmod - dd;
    if (std::fabs(dd) < discont) ph = 0.0;
    correction += ph;
    up[i] = p[i] + correction;
  }
  return up;
}

}  // namespace core
