// Nearest-point distances for the snapper's scoring. Every trial shape of a rectangle search
// has its own dense outline, measured once by a few hundred fit points and then dropped, so
// building a k-d tree for it cost far more than the queries did. The points come in outline
// order, so runs of consecutive points already lie close together: boxes round every run of
// B points, boxes round every B of those, and so on up to at most B boxes, are built in
// linear time and prune a query's search whatever its distance (a grid searched ring by ring
// paid for every empty bucket between a far query and the outline, as a trial circle's
// distance to a square's corners is). The answer is exactly the tree's minimum: the same
// squared distance dx * dx + dy * dy (dx = query - point) and its square root.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/kdtree.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace vexel_svg::primitives {

namespace {

constexpr size_t B = 16;  // points per leaf box and boxes per box above

struct Box {
  double x0, y0, x1, y1;
};

// The points of an outline, all made beforehand, as RunBoxes reads them: run b is points
// b * B .. b * B + B - 1, its box their exact bounds.
class MadePoints {
 public:
  explicit MadePoints(const Polyline& pts) : pts_(pts) {}
  size_t size() const { return pts_.size(); }
  Box run_box(size_t b) const {
    const size_t n = pts_.size();
    Box bx{pts_[b * B].x, pts_[b * B].y, pts_[b * B].x, pts_[b * B].y};
    for (size_t k = b * B + 1; k < std::min(n, b * B + B); ++k) {
      bx.x0 = std::min(bx.x0, pts_[k].x), bx.x1 = std::max(bx.x1, pts_[k].x);
      bx.y0 = std::min(bx.y0, pts_[k].y), bx.y1 = std::max(bx.y1, pts_[k].y);
    }
    return bx;
  }
  const Point* run(size_t b) const { return pts_.data() + b * B; }
  Point at(size_t i) const { return pts_[i]; }

 private:
  const Polyline& pts_;
};

// The points of _resample's answer made a run at a time, when a search first opens the run.
// A run's box is known without its inner points: along one loop edge the points move
// monotonically (each rounded step of _spaced_point keeps the order of `at`), so the first and
// last point of the run and the loop's vertices between them bound it; a margin far above
// the few units in the last place by which an interpolated point may stray beyond an edge's
// end keeps the bound safe. A looser box only opens a run more often, never changes a minimum.
class SpacedRuns {
 public:
  explicit SpacedRuns(const Spacing& sp) : sp_(sp), n_(sp.m), made_((sp.m + B - 1) / B, 0) {
    const size_t runs = made_.size();
    edge_.resize(runs);
    boxes_.resize(runs);
    // The points live in the thread's own array, kept (and only grown) from one outline to
    // the next: each trial shape of a search is measured and dropped.
    if (buf_->size() < n_) buf_->resize(n_);
    pts_ = buf_->data();
    size_t j = 0;
    for (size_t b = 0; b < runs; ++b) {
      const size_t i0 = b * B, i1 = std::min(n_, i0 + B) - 1;
      const Point first = _spaced_point(sp_, i0, j);
      edge_[b] = j;
      const size_t j0 = j;
      const Point last = _spaced_point(sp_, i1, j);
      Box bx{std::min(first.x, last.x), std::min(first.y, last.y), std::max(first.x, last.x),
             std::max(first.y, last.y)};
      for (size_t e = j0 + 1; e <= j; ++e) {
        const Point& v = sp_.loop[e];
        bx.x0 = std::min(bx.x0, v.x), bx.x1 = std::max(bx.x1, v.x);
        bx.y0 = std::min(bx.y0, v.y), bx.y1 = std::max(bx.y1, v.y);
      }
      const double big = std::max({std::abs(bx.x0), std::abs(bx.x1), std::abs(bx.y0), std::abs(bx.y1)});
      const double slack = 1e-9 * (1.0 + big);
      boxes_[b] = {bx.x0 - slack, bx.y0 - slack, bx.x1 + slack, bx.y1 + slack};
    }
    make(0);  // the searches start from point 0
  }
  size_t size() const { return n_; }
  Box run_box(size_t b) const { return boxes_[b]; }
  const Point* run(size_t b) const {
    if (!made_[b]) make(b);
    return pts_ + b * B;
  }
  Point at(size_t i) const { return pts_[i]; }  // a point of a run already made

 private:
  void make(size_t b) const {
    size_t j = edge_[b];
    for (size_t i = b * B; i < std::min(n_, b * B + B); ++i) pts_[i] = _spaced_point(sp_, i, j);
    made_[b] = 1;
  }

  const Spacing& sp_;
  size_t n_;
  ThreadLent<Polyline> buf_;
  mutable std::vector<uint8_t> made_;
  std::vector<size_t> edge_;  // an edge at or before the one holding each run's first point
  std::vector<Box> boxes_;
  Point* pts_ = nullptr;
};

template <class Points>
class RunBoxes {
 public:
  explicit RunBoxes(const Points& pts) : pts_(pts) {
    size_t n = pts.size();
    std::vector<Box> level;
    level.reserve((n + B - 1) / B);
    for (size_t b = 0; b * B < n; ++b) level.push_back(pts.run_box(b));
    levels_.push_back(std::move(level));
    while (levels_.back().size() > B) {
      const std::vector<Box>& below = levels_.back();
      n = below.size();
      std::vector<Box> up;
      up.reserve((n + B - 1) / B);
      for (size_t b = 0; b < n; b += B) {
        Box bx = below[b];
        for (size_t k = b + 1; k < std::min(n, b + B); ++k) {
          bx.x0 = std::min(bx.x0, below[k].x0), bx.x1 = std::max(bx.x1, below[k].x1);
          bx.y0 = std::min(bx.y0, below[k].y0), bx.y1 = std::max(bx.y1, below[k].y1);
        }
        up.push_back(bx);
      }
      levels_.push_back(std::move(up));
    }
  }

  // The smallest squared distance from q; `near` is the index of a point to start from (the
  // previous query's nearest, since queries too come in outline order) and becomes q's nearest.
  double dist2(Point q, size_t& near) const {
    double best = d2(q, pts_.at(near));
    const int top = static_cast<int>(levels_.size()) - 1;
    visit(top, 0, levels_[static_cast<size_t>(top)].size(), q, best, near);
    return best;
  }

 private:
  static double d2(Point q, Point p) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    return dx * dx + dy * dy;
  }
  // No point of the box is nearer: for a point p in it, q.x - p.x is at least q.x - x1 in
  // size once both are rounded (rounding keeps order), and so on for every step of d2.
  static double low(Point q, const Box& b) {
    const double dx = q.x < b.x0 ? b.x0 - q.x : q.x > b.x1 ? q.x - b.x1 : 0.0;
    const double dy = q.y < b.y0 ? b.y0 - q.y : q.y > b.y1 ? q.y - b.y1 : 0.0;
    return dx * dx + dy * dy;
  }
  // Boxes i0 .. i1 - 1 of `level` (-1: points), the one nearest q first, then the others
  // that may still hold a nearer point.
  void visit(int level, size_t i0, size_t i1, Point q, double& best, size_t& near) const {
    if (level < 0) {
      const Point* p = pts_.run(i0 / B) - i0;
      for (size_t k = i0; k < i1; ++k) {
        const double v = d2(q, p[k]);
        if (v < best) best = v, near = k;
      }
      return;
    }
    const std::vector<Box>& boxes = levels_[static_cast<size_t>(level)];
    const size_t below = level == 0 ? pts_.size() : levels_[static_cast<size_t>(level) - 1].size();
    double lb[B] = {};
    size_t first = i0;
    for (size_t i = i0; i < i1; ++i) {
      lb[i - i0] = low(q, boxes[i]);
      if (lb[i - i0] < lb[first - i0]) first = i;
    }
    const auto open = [&](size_t i) {
      if (lb[i - i0] < best) visit(level - 1, i * B, std::min(below, i * B + B), q, best, near);
    };
    open(first);
    for (size_t i = i0; i < i1; ++i)
      if (i != first) open(i);
  }

  const Points& pts_;
  std::vector<std::vector<Box>> levels_;  // levels_[0] round the runs, the last at most B
};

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
    // A trial shape's grid lives for a few hundred queries: its arrays are the thread's own
    // and kept from one grid to the next, so that building one allocates nothing. The points
    // are filed by a counting sort; their order inside a bucket does not change the minimum.
    Scratch& s = *scratch_;
    const size_t cells = static_cast<size_t>(nx_ * ny_);
    s.start.assign(cells + 1, 0);
    s.at.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      s.at[i] = static_cast<uint32_t>(index(pts[i]));
      ++s.start[s.at[i]];
    }
    for (size_t c = 1; c <= cells; ++c) s.start[c] += s.start[c - 1];
    s.pts.resize(pts.size());
    for (size_t i = pts.size(); i-- > 0;) s.pts[--s.start[s.at[i]]] = pts[i];
    start_ = s.start.data(), pts_ = s.pts.data();
  }

  // The smallest squared distance from q (the start hint is not needed: the rings start at q).
  double dist2(Point q, size_t& /*near*/) const {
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
    return best;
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
    const size_t b = start_[static_cast<size_t>(j * nx_ + i0)];
    const size_t e = start_[static_cast<size_t>(j * nx_ + i1 + 1)];
    for (size_t k = b; k < e; ++k) {
      const double dx = q.x - pts_[k].x, dy = q.y - pts_[k].y;
      const double d2 = dx * dx + dy * dy;
      if (d2 < best) best = d2;
    }
  }

  struct Scratch {
    std::vector<uint32_t> start, at;
    Polyline pts;
  };
  ThreadLent<Scratch> scratch_;

  double x0_ = 0, y0_ = 0, cell_ = 1;
  long nx_ = 1, ny_ = 1;
  const uint32_t* start_ = nullptr;  // bucket c holds pts_[start_[c]] .. pts_[start_[c + 1] - 1]
  const Point* pts_ = nullptr;
};

// Which index answers a point set's queries. The boxes prune a far query's search whatever
// its distance, but each query opens a box on every level; a small outline's queries mostly
// lie close to it, where the grid finds the answer in its first rings of a few buckets (the
// many small outlines of a photo-like picture, a few hundred points each, ask millions of
// such queries). Both give the same minimum of the same squared distances.
constexpr size_t kGridUpTo = 1024;

template <class F>
auto with_index(const Polyline& pts, F&& f) {
  if (pts.size() <= kGridUpTo) return f(BucketGrid(pts));
  const MadePoints made(pts);
  return f(RunBoxes<MadePoints>(made));
}

bool finite_point(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The running sum of _sum_sq_dist over an index of finite points.
template <class Index>
std::optional<double> sum_sq(const Index& index, const Polyline& qs,
                             const std::function<bool(double)>& give_up) {
  double acc = 0.0;
  size_t near = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const double d = std::sqrt(index.dist2(qs[i], near));
    acc += d * d;
    if (i % 8 == 7 && give_up(acc)) return std::nullopt;
  }
  return acc;
}

}  // namespace

std::vector<double> _nearest_dist_until(const Polyline& pts, const Polyline& qs,
                                        const std::function<bool(size_t, double)>& stop) {
  const auto finite = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  std::vector<double> out;
  // Empty or non-finite input keeps the k-d tree's answers (infinity) and errors.
  if (pts.empty() || !std::all_of(pts.begin(), pts.end(), finite) ||
      !std::all_of(qs.begin(), qs.end(), finite)) {
    out = core::KdTree(pts).nearest_dist(qs);
    for (size_t i = 0; i < out.size(); ++i)
      if (stop(i, out[i])) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, out.end());
        break;
      }
    return out;
  }
  out.reserve(qs.size());
  with_index(pts, [&](const auto& index) {
    size_t near = 0;
    for (size_t i = 0; i < qs.size(); ++i) {
      out.push_back(std::sqrt(index.dist2(qs[i], near)));
      if (stop(i, out.back())) break;
    }
    return 0;
  });
  return out;
}

std::vector<double> _nearest_dist(const Polyline& pts, const Polyline& qs, double stop_above) {
  return _nearest_dist_until(pts, qs, [stop_above](size_t, double d) { return d > stop_above; });
}

std::optional<double> _sum_sq_dist(const Polyline& pts, const Polyline& qs,
                                   const std::function<bool(double)>& give_up) {
  if (pts.empty() || !std::all_of(pts.begin(), pts.end(), finite_point) ||
      !std::all_of(qs.begin(), qs.end(), finite_point)) {
    double acc = 0.0;
    for (double d : core::KdTree(pts).nearest_dist(qs)) acc += d * d;
    return acc;
  }
  return with_index(pts, [&](const auto& index) { return sum_sq(index, qs, give_up); });
}

std::optional<double> _sum_sq_dist_spaced(const Polyline& pts, double step, const Polyline& qs,
                                          const std::function<bool(double)>& give_up) {
  const Spacing sp = _spacing(pts, step);
  // Points within 1e100 keep every interpolation finite; small outlines go to the grid.
  const auto tame = [](const Point& p) { return std::abs(p.x) < 1e100 && std::abs(p.y) < 1e100; };
  if (sp.flat || sp.m <= kGridUpTo || !std::all_of(sp.loop.begin(), sp.loop.end(), tame) ||
      !std::all_of(qs.begin(), qs.end(), finite_point))
    return _sum_sq_dist(_resample(pts, step), qs, give_up);
  const SpacedRuns runs(sp);
  return sum_sq(RunBoxes<SpacedRuns>(runs), qs, give_up);
}

}  // namespace vexel_svg::primitives
