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

class RunBoxes {
 public:
  explicit RunBoxes(const Polyline& pts) : pts_(pts) {
    size_t n = pts.size();
    std::vector<Box> level;
    level.reserve((n + B - 1) / B);
    for (size_t b = 0; b < n; b += B) {
      Box bx{pts[b].x, pts[b].y, pts[b].x, pts[b].y};
      for (size_t k = b + 1; k < std::min(n, b + B); ++k) {
        bx.x0 = std::min(bx.x0, pts[k].x), bx.x1 = std::max(bx.x1, pts[k].x);
        bx.y0 = std::min(bx.y0, pts[k].y), bx.y1 = std::max(bx.y1, pts[k].y);
      }
      level.push_back(bx);
    }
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
    double best = d2(q, pts_[near]);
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
      for (size_t k = i0; k < i1; ++k) {
        const double v = d2(q, pts_[k]);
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

  const Polyline& pts_;
  std::vector<std::vector<Box>> levels_;  // levels_[0] round the points, the last at most B
};

}  // namespace

std::vector<double> _nearest_dist(const Polyline& pts, const Polyline& qs, double stop_above) {
  const auto finite = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  std::vector<double> out;
  // Empty or non-finite input keeps the k-d tree's answers (infinity) and errors.
  if (pts.empty() || !std::all_of(pts.begin(), pts.end(), finite) ||
      !std::all_of(qs.begin(), qs.end(), finite)) {
    out = core::KdTree(pts).nearest_dist(qs);
    const auto far = std::find_if(out.begin(), out.end(), [&](double d) { return d > stop_above; });
    if (far != out.end()) out.erase(far + 1, out.end());
    return out;
  }
  const RunBoxes boxes(pts);
  out.reserve(qs.size());
  size_t near = 0;
  for (const Point& q : qs) {
    out.push_back(std::sqrt(boxes.dist2(q, near)));
    if (out.back() > stop_above) break;
  }
  return out;
}

}  // namespace vexel_svg::primitives
