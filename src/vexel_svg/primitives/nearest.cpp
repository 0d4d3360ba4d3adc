// Nearest-point distances for the snapper's scoring. Every trial shape of a rectangle search
// has its own dense outline, measured once by a few hundred fit points and then dropped, so
// building a k-d tree for it cost far more than the queries did. A grid of square buckets is
// built in linear time and, searched ring by ring outwards from the query's bucket until no
// unvisited bucket can hold a nearer point, gives exactly the minimum the tree gives: the same
// squared distance dx * dx + dy * dy (dx = query - point) and its square root.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/kdtree.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace vexel_svg::primitives {

namespace {

class BucketGrid {
 public:
  explicit BucketGrid(const Polyline& pts) {
    double x1 = pts[0].x, y1 = pts[0].y;
    x0_ = x1, y0_ = y1;
    for (const Point& p : pts) {
      x0_ = std::min(x0_, p.x), x1 = std::max(x1, p.x);
      y0_ = std::min(y0_, p.y), y1 = std::max(y1, p.y);
    }
    // About one bucket per point: a ring outline then has a few points in each bucket it
    // crosses and most buckets stay empty, which costs only their start index (four buckets
    // per point spent more on clearing them than the smaller buckets saved).
    const double n = static_cast<double>(pts.size());
    cell_ = std::max(0.5, std::sqrt((x1 - x0_) * (y1 - y0_) / (1.0 * n)));
    // Never more buckets along an axis than points, so that a long thin outline stays small.
    cell_ = std::max({cell_, (x1 - x0_) / n, (y1 - y0_) / n});
    nx_ = static_cast<long>(std::floor((x1 - x0_) / cell_)) + 1;
    ny_ = static_cast<long>(std::floor((y1 - y0_) / cell_)) + 1;
    start_.assign(static_cast<size_t>(nx_ * ny_ + 1), 0);
    std::vector<long> at(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      at[i] = index(pts[i]);
      ++start_[static_cast<size_t>(at[i]) + 1];
    }
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    std::vector<long> fill(start_.begin(), start_.end() - 1);
    pts_.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) pts_[static_cast<size_t>(fill[at[i]]++)] = pts[i];
  }

  double dist(Point q) const {
    const long qi = cell_of(q.x, x0_), qj = cell_of(q.y, y0_);
    const long gap = std::max({0L, -qi, qi - (nx_ - 1), -qj, qj - (ny_ - 1)});
    const long last = std::max({qi, nx_ - 1 - qi, qj, ny_ - 1 - qj});
    double best = std::numeric_limits<double>::infinity();
    for (long r = gap; r <= last; ++r) {
      // A point in ring r lies at least (r - 1) buckets away on one axis; the small slack
      // covers a point filed into its neighbour's bucket by rounding.
      const double lb = (static_cast<double>(r) - 1.0) * cell_ * (1.0 - 1e-9);
      if (lb > 0.0 && best < lb * lb) break;
      const long j0 = std::max(0L, qj - r), j1 = std::min(ny_ - 1, qj + r);
      for (long j = j0; j <= j1; ++j) {
        if (j == qj - r || j == qj + r) {
          scan(q, j, std::max(0L, qi - r), std::min(nx_ - 1, qi + r), best);
        } else {
          if (qi - r >= 0) scan(q, j, qi - r, qi - r, best);
          if (r > 0 && qi + r < nx_) scan(q, j, qi + r, qi + r, best);
        }
      }
    }
    return std::sqrt(best);
  }

 private:
  long cell_of(double v, double o) const {
    // Far queries are clamped well outside the grid; only their ring count grows.
    const double c = std::floor((v - o) / cell_);
    return static_cast<long>(std::clamp(c, -1e9, 1e9));
  }
  long index(Point p) const {
    const long i = std::min(nx_ - 1, std::max(0L, cell_of(p.x, x0_)));
    const long j = std::min(ny_ - 1, std::max(0L, cell_of(p.y, y0_)));
    return j * nx_ + i;
  }
  void scan(Point q, long j, long i0, long i1, double& best) const {
    if (i0 > i1) return;
    const size_t b = static_cast<size_t>(start_[static_cast<size_t>(j * nx_ + i0)]);
    const size_t e = static_cast<size_t>(start_[static_cast<size_t>(j * nx_ + i1 + 1)]);
    for (size_t k = b; k < e; ++k) {
      const double dx = q.x - pts_[k].x, dy = q.y - pts_[k].y;
      const double d2 = dx * dx + dy * dy;
      if (d2 < best) best = d2;
    }
  }

  double x0_ = 0, y0_ = 0, cell_ = 1;
  long nx_ = 1, ny_ = 1;
  std::vector<long> start_;
  Polyline pts_;
};

}  // namespace

std::vector<double> _nearest_dist(const Polyline& pts, const Polyline& qs) {
  const auto finite = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  // Empty or non-finite input keeps the k-d tree's answers (infinity) and errors.
  if (pts.empty() || !std::all_of(pts.begin(), pts.end(), finite) ||
      !std::all_of(qs.begin(), qs.end(), finite))
    return core::KdTree(pts).nearest_dist(qs);
  const BucketGrid grid(pts);
  std::vector<double> out;
  out.reserve(qs.size());
  for (const Point& q : qs) out.push_back(grid.dist(q));
  return out;
}

}  // namespace vexel_svg::primitives
