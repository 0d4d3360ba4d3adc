/*
 * Picks starting centres among the weighted points, refines them by repeated averaging and keeps
 * those that still own weight. _kmeans seeds the table and hands it to _lloyd, then labels the
 * points afresh, since the centres may have moved after the last labelling there. Both label
 * through _nearest, which ranks on 32-bit copies, while sums and means stay 64-bit. The caller's
 * generator advances with each draw, so changing the number or order of draws changes later
 * results.
 */
#include "vexel_svg/tracer/palette/kmeans_detail.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

namespace vexel_svg::tracer {

namespace {

// Must agree with the last-axis rule inside _nearest, or labels and coordinates would refer to
// different points.
int dims(const core::Grid<double>& g) { return g.channels() > 1 ? g.channels() : g.width(); }

double sq_dist(const double* a, const double* b, int d) {
  double s = 0.0;
  for (int c = 0; c < d; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return s;
}

int draw(core::Random& rng, const std::vector<double>& p) {
  const int i = rng.weighted_choice(p);
  if (i < 0) throw core::ValueError("probabilities contain NaN");  // no point or no weight
  return i;
}

}  // namespace

core::Grid<double> _lloyd(const core::Grid<double>& x, const std::vector<double>& w,
                          core::Grid<double> centers, int iters) {
  const int d = dims(x);
  const std::size_t n = d > 0 ? x.size() / d : 0;
  const std::size_t k = d > 0 ? centers.size() / d : 0;
  if (w.size() != n) throw core::ValueError("weights and points differ in length");
  std::vector<double> sums(k * d), wsum(k);
  for (int it = 0; it < iters; ++it) {
    const std::vector<int32_t> lab = _nearest(x, centers);
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(wsum.begin(), wsum.end(), 0.0);
    std::vector<bool> has(k, false);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = static_cast<std::size_t>(lab[i]);
      has[j] = true;
      wsum[j] += w[i];
      for (int c = 0; c < d; ++c) sums[j * d + c] += w[i] * x[i * d + c];
    }
    double moved = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      if (!has[j]) continue;  // a centre without points keeps its place
      for (int c = 0; c < d; ++c) {
        // Points at 0 and 10 with weights 3 and 1 give 10 / 4 = 2.5.
        const double v = sums[j * d + c] / wsum[j];
        // Compared before the centre is overwritten; the largest single coordinate shift counts,
        // not the distance.
        moved = std::max(moved, std::abs(v - centers[j * d + c]));
        centers[j * d + c] = v;
      }
    }
    if (moved < 0.01) break;
  }
  return centers;
}

KMeansResult _kmeans(const core::Grid<double>& x, int k, core::Random& rng,
                     const std::vector<double>& weights, int iters) {
  const int d = dims(x);
  const int n = d > 0 ? static_cast<int>(x.size() / d) : 0;
  const std::vector<double> w = weights.empty() ? std::vector<double>(n, 1.0) : weights;
  if (static_cast<int>(w.size()) != n) throw core::ValueError("weights and points differ in length");
  // With no points k is still 1, so the first draw runs and raises.
  k = std::max(1, std::min(k, n));

  std::vector<int> chosen{draw(rng, w)};
  std::vector<double> d2(n), p(n);
  for (int i = 0; i < n; ++i) d2[i] = sq_dist(&x[i * d], &x[chosen[0] * d], d);
  for (int s = 1; s < k; ++s) {
    double total = 0.0;
    // Weight times squared distance: weight 1 at distance 3 scores 9, weight 2 at distance 1
    // scores 2. A point already chosen scores 0.
    for (int i = 0; i < n; ++i) total += (p[i] = w[i] * d2[i]);
    // Every weighted point already lies on a centre: a further draw could only repeat one.
    if (total <= 1e-09) break;
    const int c = draw(rng, p);
    chosen.push_back(c);
    // Only the new centre can shorten a distance, so earlier ones need no second look.
    for (int i = 0; i < n; ++i) d2[i] = std::min(d2[i], sq_dist(&x[i * d], &x[c * d], d));
  }

  core::Grid<double> centers(static_cast<int>(chosen.size()), d);
  for (std::size_t j = 0; j < chosen.size(); ++j)
    for (int c = 0; c < d; ++c) centers[j * d + c] = x[chosen[j] * d + c];
  centers = _lloyd(x, w, std::move(centers), iters);

  const std::vector<int32_t> lab = _nearest(x, centers);
  std::vector<double> counts(chosen.size(), 0.0);
  for (int i = 0; i < n; ++i) counts[lab[i]] += w[i];

  KMeansResult r;
  int m = 0;
  // The same test as in the copy loop below, so the rows allocated match those filled.
  for (double c : counts) m += c > 0.0;
  r.centers = core::Grid<double>(m, d);
  for (std::size_t j = 0, o = 0; j < counts.size(); ++j) {
    if (!(counts[j] > 0.0)) continue;
    for (int c = 0; c < d; ++c) r.centers[o * d + c] = centers[j * d + c];
    r.counts.push_back(counts[j]);
    ++o;
  }
  return r;
}

}  // namespace vexel_svg::tracer
