#pragma once
// Weighted k-means over CIELAB points: k-means++ seeding from the caller's seeded generator,
// then weighted Lloyd refinement. Equal inputs and an equally seeded generator give equal
// results on every platform. Module-private: the palette builder is its one caller; tests drive
// it alone.
#include <vector>

#include "core/grid.hpp"
#include "core/random.hpp"

namespace vexel_svg::tracer {

struct KMeansResult {
  core::Grid<double> centers;  // m x 3 (m x d), 1 <= m <= k, in the order they were seeded
  std::vector<double> counts;  // total weight of the points nearest to each centre, all > 0
};

// Clusters the n points `x` (n x d) with their positive `weights` (empty: every point weighs
// 1.0) into at most max(1, min(k, n)) centres. Seeding draws from `rng` once for the first
// centre and once more per further centre; it stops early once every weighted point lies on a
// centre, so no centre is chosen twice. Centres that own no weight after `iters` Lloyd
// iterations are dropped. Raises ValueError when there is no point or no positive weight, or
// when `weights` is given with another length than the points.
KMeansResult _kmeans(const core::Grid<double>& x, int k, core::Random& rng,
                     const std::vector<double>& weights = {}, int iters = 30);

// At most `iters` weighted Lloyd iterations on `centers` (k x d): every point goes to its
// nearest centre (32-bit ranking), every centre with points moves to their weighted mean
// (64-bit), a centre without points stays. Stops after the iteration whose largest coordinate
// change is below 0.01. Returns the centres in the same count and order. Raises ValueError
// when `w` and `x` differ in length.
core::Grid<double> _lloyd(const core::Grid<double>& x, const std::vector<double>& w,
                          core::Grid<double> centers, int iters = 30);

}  // namespace vexel_svg::tracer
