// Nearest points for the measures that need only their sum or their largest distance: a k-d
// tree searched from a guess, and the largest nearest distance between two sampled outlines,
// where most samples are settled by a nearer point found close by instead of by a search.
// Every distance is the one a plain nearest-neighbour search gives, bit for bit.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <nanoflann.hpp>

#include "core/errors.hpp"
#include "core/kdtree.hpp"
#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape::detail {

namespace {

struct Cloud {
  const Polyline* pts;
  std::size_t kdtree_get_point_count() const { return pts->size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const {
    return dim == 0 ? (*pts)[i].x : (*pts)[i].y;
  }
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const {
    return false;
  }
};

using Index = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>,
                                                  Cloud, 2, std::size_t>;

// The nearest point below a starting bound: the bound prunes the search from its start.
struct Below {
  double worst;
  std::size_t index;
  bool addPoint(double d, std::size_t i) {
    if (d < worst) worst = d, index = i;
    return true;
  }
  double worstDist() const { return worst; }
  bool full() const { return true; }
};

// Any point within the bound: the search ends at the first one. The tree prunes by distances
// to its cuts summed in steps, which can round a hair above a point's own distance: the search
// reaches a little past the bound, and only points within it count.
struct AnyWithin {
  double r2;     // squared distances up to it count
  double limit;  // the search's reach
  std::size_t index = NO_POINT;
  bool addPoint(double d, std::size_t i) {
    if (!(d <= r2)) return true;
    index = i;
    return false;
  }
  double worstDist() const { return limit; }
  bool full() const { return index != NO_POINT; }
};

void check_points(const Polyline& pts) {
  for (const Point& p : pts)
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      throw core::ValueError("k-d tree points must be finite");
}

}  // namespace

struct NearestTree::Impl {
  Cloud cloud;
  Index index;
  explicit Impl(const Polyline* pts)
      : cloud{pts}, index(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10)) {}
};

NearestTree::NearestTree(Polyline pts) : pts_(std::move(pts)) {
  check_points(pts_);
  if (!pts_.empty()) impl_ = std::make_unique<Impl>(&pts_);
}

NearestTree::~NearestTree() = default;

std::pair<double, std::size_t> NearestTree::nearest(Point q, std::size_t hint) const {
  if (std::isnan(q.x) || std::isnan(q.y)) throw core::ValueError("k-d tree query must not be NaN");
  if (!impl_) return {std::numeric_limits<double>::infinity(), NO_POINT};
  // A search starts below the largest double, so that a query whose every squared distance
  // overflows ends there, as a search without a guess does.
  Below best{std::min(dist2(q, pts_[hint]), std::numeric_limits<double>::max()), hint};
  const std::size_t n = pts_.size();
  // Neighbours of the guess along the samples' chain, either way: a near point narrows the
  // search most.
  for (const std::size_t k : {hint + 1, hint + n - 1, hint + 2, hint + n - 2})
    best.addPoint(dist2(q, pts_[k % n]), k % n);
  const double qp[2] = {q.x, q.y};
  impl_->index.findNeighbors(best, qp, nanoflann::SearchParams());
  return {best.worst, best.index};
}

std::size_t NearestTree::any_within(Point q, double r2) const {
  if (!impl_) return NO_POINT;
  AnyWithin found{r2, std::max(std::nextafter(r2, std::numeric_limits<double>::infinity()),
                               r2 * (1.0 + 1e-9))};
  const double qp[2] = {q.x, q.y};
  impl_->index.findNeighbors(found, qp, nanoflann::SearchParams());
  return found.index;
}

// ---------------------------------------------------------------- points in cells

namespace {

// Coordinates this large could overflow a squared distance: such points are searched by the
// tree alone, whose searches cap at the largest double as a plain search does.
bool tame(const Polyline& P) {
  for (const Point& p : P)
    if (!(std::abs(p.x) <= 1e150 && std::abs(p.y) <= 1e150)) return false;
  return true;
}

}  // namespace

bool NearPoints::fits_cells(const Polyline& pts) {
  return !pts.empty() && pts.size() <= std::size_t(1) << 30 && tame(pts);
}

NearPoints::NearPoints(Polyline pts, double side, double per_point) : pts_(std::move(pts)) {
  check_points(pts_);
  grid_ = fits_cells(pts_);
  if (!grid_) return;
  const Polyline& P = pts_;
  x0_ = x1_ = P[0].x, y0_ = y1_ = P[0].y;
  for (const Point& p : P) {
    x0_ = std::min(x0_, p.x), x1_ = std::max(x1_, p.x);
    y0_ = std::min(y0_, p.y), y1_ = std::max(y1_, p.y);
  }
  const double w = x1_ - x0_, h = y1_ - y0_, n = static_cast<double>(P.size());
  // Never more than about `per_point` cells per point over the box: larger cells when asked
  // smaller.
  const double most = per_point * n;
  side_ =
      std::max({side > 0.0 ? side : 0.0, std::sqrt(w * h / most), std::max(w, h) / most, 1e-300});
  slack_ = 1e-9 * (std::abs(x0_) + std::abs(x1_) + std::abs(y0_) + std::abs(y1_) + side_);
  refill();
  nx_ = static_cast<int>(std::min(w / side_, most)) + 1;
  ny_ = static_cast<int>(std::min(h / side_, most)) + 1;
  start_.assign(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_) + 1, 0);
  std::vector<int> cell(P.size());
  for (std::size_t i = 0; i < P.size(); ++i) {
    cell[i] = row(P[i].y) * nx_ + col(P[i].x);
    ++start_[static_cast<std::size_t>(cell[i]) + 1];
  }
  for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  std::vector<int> at(start_.begin(), start_.end() - 1);
  sorted_.resize(P.size());
  index_.resize(P.size());
  for (std::size_t i = 0; i < P.size(); ++i) {
    const auto k = static_cast<std::size_t>(at[static_cast<std::size_t>(cell[i])]++);
    sorted_[k] = P[i];
    index_[k] = static_cast<int>(i);
  }
}

NearPoints::~NearPoints() = default;

int NearPoints::col(double x) const {
  return static_cast<int>(std::clamp(std::floor((x - x0_) / side_), 0.0, nx_ - 1.0));
}
int NearPoints::row(double y) const {
  return static_cast<int>(std::clamp(std::floor((y - y0_) / side_), 0.0, ny_ - 1.0));
}

const NearestTree& NearPoints::tree() const {
  std::call_once(tree_once_, [this] { tree_ = std::make_unique<NearestTree>(pts_); });
  return *tree_;
}

template <class F>
bool NearPoints::each_in_ring(int cx, int cy, int ring, const Span& s, F&& f) const {
  for (int y = std::max(cy - ring, s.iy0); y <= std::min(cy + ring, s.iy1); ++y) {
    const bool edge = y == cy - ring || y == cy + ring;
    const int step = edge || ring == 0 ? 1 : 2 * ring;
    for (int x = cx - ring; x <= cx + ring; x += step)
      if (x >= s.ix0 && x <= s.ix1 && f(y * nx_ + x)) return true;
  }
  return false;
}

std::optional<NearPoints::Span> NearPoints::span(Point q, double r) const {
  // Widened against the rounding of the cells' bounds.
  const double w = r * (1.0 + 1e-9) + slack_;
  if (q.x + w < x0_ || q.x - w > x1_ || q.y + w < y0_ || q.y - w > y1_) return std::nullopt;
  return Span{col(q.x - w), col(q.x + w), row(q.y - w), row(q.y + w)};
}

std::pair<double, std::size_t> NearPoints::nearest(Point q, std::size_t hint, bool rings) const {
  if (std::isnan(q.x) || std::isnan(q.y)) throw core::ValueError("k-d tree query must not be NaN");
  if (pts_.empty()) return {std::numeric_limits<double>::infinity(), NO_POINT};
  const std::size_t n = pts_.size();
  double best = std::min(dist2(q, pts_[hint]), std::numeric_limits<double>::max());
  std::size_t at = hint;
  for (const std::size_t k : {hint + 1, hint + n - 1, hint + 2, hint + n - 2}) {
    const double d = dist2(q, pts_[k % n]);
    if (d < best) best = d, at = k % n;
  }
  if (!grid_) return tree().nearest(q, at);
  const auto scan = [&](int c) {
    for (std::size_t k = first(c); k < first(c + 1); ++k) {
      const double d = dist2(q, sorted_[k]);
      if (d < best) best = d, at = static_cast<std::size_t>(index_[k]);
    }
    return false;
  };
  // Every nearer point lies in the cells that meet the square about q reaching to the guess.
  const std::optional<Span> s = span(q, std::sqrt(best));
  if (!s) return {best, at};
  if (static_cast<long long>(s->ix1 - s->ix0 + 1) * (s->iy1 - s->iy0 + 1) <= 64) {
    for (int y = s->iy0; y <= s->iy1; ++y)
      for (int x = s->ix0; x <= s->ix1; ++x) scan(y * nx_ + x);
    return {best, at};
  }
  // Else ring after ring of cells about q, while a nearer point may lie in the next one.
  const Point c{std::clamp(q.x, x0_, x1_), std::clamp(q.y, y0_, y1_)};
  const double off = dist2(q, c);
  const int cx = col(c.x), cy = row(c.y);
  const Span all{0, nx_ - 1, 0, ny_ - 1};
  const int most = std::max({cx, nx_ - 1 - cx, cy, ny_ - 1 - cy});
  for (int ring = 0; rings && ring <= most && spend(ring); ++ring) {
    if (ring > 0) {
      const double gap = std::max(0.0, (ring - 1) * side_ - slack_);
      if ((off + gap * gap) * (1.0 - 1e-12) >= best) return {best, at};
    }
    each_in_ring(cx, cy, ring, all, scan);
    if (ring == most) return {best, at};
  }
  return tree().nearest(q, at);
}

std::size_t NearPoints::any_within(Point q, double r2, std::size_t hint) const {
  if (pts_.empty()) return NO_POINT;
  const std::size_t n = pts_.size();
  for (const std::size_t k : {hint, hint + 1, hint + n - 1, hint + 2})
    if (dist2(q, pts_[k % n]) <= r2) return k % n;
  if (!grid_) return tree().any_within(q, r2);
  const std::optional<Span> s = span(q, std::sqrt(r2));
  if (!s) return NO_POINT;
  const int cx = col(q.x), cy = row(q.y);
  const int reach = std::max({cx - s->ix0, s->ix1 - cx, cy - s->iy0, s->iy1 - cy});
  std::size_t found = NO_POINT;
  for (int ring = 0; ring <= reach; ++ring) {
    if (!spend(ring)) return tree().any_within(q, r2);
    if (each_in_ring(cx, cy, ring, *s, [&](int c) {
          for (std::size_t k = first(c); k < first(c + 1); ++k)
            if (dist2(q, sorted_[k]) <= r2) {
              found = static_cast<std::size_t>(index_[k]);
              return true;
            }
          return false;
        }))
      return found;
  }
  return NO_POINT;
}

void NearPoints::refill() const {
  budget_.store(16L * static_cast<long>(pts_.size()) + 4096, std::memory_order_relaxed);
}

bool NearPoints::spend(int ring) const {
  const long cells = ring == 0 ? 1 : 8L * ring;
  return budget_.fetch_sub(cells, std::memory_order_relaxed) > cells;
}

// ---------------------------------------------------------------- runs of a chain in cells

namespace {

// Points a run holds at the most.
constexpr std::size_t RUN_POINTS = 64;

}  // namespace

ChainCells::ChainCells(Polyline pts, double side) : pts_(std::move(pts)) {
  check_points(pts_);
  const Polyline& P = pts_;
  if (P.empty()) return;
  side_ = std::max(side, 1e-300);
  // Runs of consecutive points while their box stays within the side.
  std::vector<Run> runs;
  runs.reserve(P.size() / 16 + 1);
  for (std::size_t i = 0; i < P.size();) {
    Run r{P[i].x, P[i].x, P[i].y, P[i].y, i, i + 1};
    for (std::size_t j = i + 1; j < P.size() && j - i < RUN_POINTS; ++j) {
      const double x0 = std::min(r.x0, P[j].x), x1 = std::max(r.x1, P[j].x);
      const double y0 = std::min(r.y0, P[j].y), y1 = std::max(r.y1, P[j].y);
      if (!(x1 - x0 <= side_ && y1 - y0 <= side_)) break;
      r = {x0, x1, y0, y1, i, j + 1};
    }
    runs.push_back(r);
    i = r.hi;
  }
  // Cells over the runs' lower corners, never more than about four per run.
  double cx0 = runs[0].x0, cx1 = cx0, cy0 = runs[0].y0, cy1 = cy0;
  for (const Run& r : runs) {
    cx0 = std::min(cx0, r.x0), cx1 = std::max(cx1, r.x0);
    cy0 = std::min(cy0, r.y0), cy1 = std::max(cy1, r.y0);
  }
  const double w = cx1 - cx0, h = cy1 - cy0, most = 4.0 * static_cast<double>(runs.size());
  cell_ = std::max({side_, std::sqrt(w * h / most), std::max(w, h) / most});
  x0_ = cx0, y0_ = cy0;
  slack_ = 1e-9 * (std::abs(cx0) + std::abs(cx1) + std::abs(cy0) + std::abs(cy1) + cell_ + side_);
  nx_ = static_cast<int>(std::min(w / cell_, most)) + 1;
  ny_ = static_cast<int>(std::min(h / cell_, most)) + 1;
  start_.assign(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_) + 1, 0);
  std::vector<int> cell(runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    cell[k] = row(runs[k].y0) * nx_ + col(runs[k].x0);
    ++start_[static_cast<std::size_t>(cell[k]) + 1];
  }
  for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  std::vector<int> at(start_.begin(), start_.end() - 1);
  runs_.resize(runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k)
    runs_[static_cast<std::size_t>(at[static_cast<std::size_t>(cell[k])]++)] = runs[k];
}

int ChainCells::col(double x) const {
  return static_cast<int>(std::clamp(std::floor((x - x0_) / cell_), 0.0, nx_ - 1.0));
}
int ChainCells::row(double y) const {
  return static_cast<int>(std::clamp(std::floor((y - y0_) / cell_), 0.0, ny_ - 1.0));
}

std::pair<double, std::size_t> ChainCells::nearest(Point q, std::size_t hint) const {
  if (std::isnan(q.x) || std::isnan(q.y)) throw core::ValueError("k-d tree query must not be NaN");
  if (pts_.empty()) return {std::numeric_limits<double>::infinity(), NO_POINT};
  const std::size_t n = pts_.size();
  const Point* P = pts_.data();
  double best = std::min(dist2(q, P[hint]), std::numeric_limits<double>::max());
  std::size_t at = hint;
  for (const std::size_t k : {hint + 1, hint + n - 1, hint + 2, hint + n - 2}) {
    const double d = dist2(q, P[k % n]);
    if (d < best) best = d, at = k % n;
  }
  // A run's box lies no farther from q than any of its points, as the rounded differences
  // keep their order: a run whose box is not nearer than the best holds no nearer point.
  const auto scan = [&](int c) {
    for (int k = start_[static_cast<std::size_t>(c)]; k < start_[static_cast<std::size_t>(c) + 1];
         ++k) {
      const Run& r = runs_[static_cast<std::size_t>(k)];
      const double dx = std::max({r.x0 - q.x, q.x - r.x1, 0.0});
      const double dy = std::max({r.y0 - q.y, q.y - r.y1, 0.0});
      if (!(dx * dx + dy * dy < best)) continue;
      for (std::size_t i = r.lo; i < r.hi; ++i) {
        const double d = dist2(q, P[i]);
        if (d < best) best = d, at = i;
      }
    }
  };
  // Ring after ring of cells about q's: a run whose corner lies in ring k >= 2 is more than
  // (k - 2) cells away (its box reaches one side past its corner's cell).
  const int cx = col(q.x), cy = row(q.y);
  const int last = std::max({cx, nx_ - 1 - cx, cy, ny_ - 1 - cy});
  for (int ring = 0; ring <= last; ++ring) {
    if (ring >= 2) {
      const double gap = std::max(0.0, (ring - 2) * cell_ - slack_);
      if (gap * gap * (1.0 - 1e-12) >= best) break;
    }
    for (int y = std::max(cy - ring, 0); y <= std::min(cy + ring, ny_ - 1); ++y) {
      const bool edge = y == cy - ring || y == cy + ring;
      const int step = edge || ring == 0 ? 1 : 2 * ring;
      for (int x = cx - ring; x <= cx + ring; x += step)
        if (x >= 0 && x < nx_) scan(y * nx_ + x);
    }
  }
  return {best, at};
}

// ---------------------------------------------------------------- the largest nearest distance

namespace {

double farthest_by_tree(const Polyline& from, const core::KdTree& to) {
  double m = 0.0;
  for (const double d : to.nearest_dist(from)) m = std::max(m, d);
  return m;
}

// Raises `most`, the largest nearest squared distance so far, to that of q when it is larger:
// a point of `to` no farther than that, found close by, settles q without a search.
void raise_to(Point q, const NearPoints& to, double& most, std::size_t& hint) {
  const std::size_t w = to.any_within(q, most, hint);
  if (w != NO_POINT) {
    hint = w;
    return;
  }
  const auto [d, at] = to.nearest(q, hint, true);
  most = std::max(most, d);
  hint = at;
}

// The points are visited coarse to fine, every 512th first, then every 64th, 8th and the
// rest, so that the largest distance grows to nearly its end early: f(i) for the indices
// below n that the pass at `stride` adds.
constexpr std::size_t STRIDES[] = {512, 64, 8, 1};
template <class F>
void pass(std::size_t n, std::size_t stride, F&& f) {
  for (std::size_t i = 0; i < n; i += stride)
    if (stride == STRIDES[0] || i % (stride * 8) != 0) f(i);
}

}  // namespace

namespace {

// The largest nearest distance either way between a and b, both in cells.
double settled(const Polyline& a, const NearPoints& ca, const Polyline& b, const NearPoints& cb) {
  double most = 0.0;
  std::size_t hint_a = 0, hint_b = 0;
  for (const std::size_t stride : STRIDES) {
    pass(b.size(), stride, [&](std::size_t i) { raise_to(b[i], ca, most, hint_a); });
    pass(a.size(), stride, [&](std::size_t i) { raise_to(a[i], cb, most, hint_b); });
  }
  return std::sqrt(most);
}

// About one cell per sample: on outlines most samples are settled by their guess, and fewer
// cells are quicker to lay out.
constexpr double CELLS_PER_SAMPLE = 1.0;

}  // namespace

double hausdorff(const Polyline& a, const Polyline& b) { return HausdorffFrom(a).to(b); }

HausdorffFrom::HausdorffFrom(Polyline a) : a_(std::move(a)) {}
HausdorffFrom::~HausdorffFrom() = default;

double HausdorffFrom::to(Polyline b) const {
  // Once in cells, a's points are the cells' own.
  const Polyline& a = cells_ ? cells_->points() : a_;
  check_points(a);
  check_points(b);
  if (a.empty() || b.empty() || !tame(a) || !tame(b)) {
    const core::KdTree ta(a), tb(b);
    return std::max(farthest_by_tree(b, ta), farthest_by_tree(a, tb));
  }
  if (cells_) cells_->refill();
  else cells_ = std::make_unique<NearPoints>(std::move(a_), 0.0, CELLS_PER_SAMPLE);
  const NearPoints cb(std::move(b), 0.0, CELLS_PER_SAMPLE);
  return settled(cells_->points(), *cells_, cb.points(), cb);
}

double farthest_nearest(const Polyline& from, const Polyline& to) {
  check_points(to);
  if (from.empty() || to.empty() || !tame(from) || !tame(to)) {
    const core::KdTree t(to);
    return farthest_by_tree(from, t);
  }
  const NearPoints cells(to, 0.0, CELLS_PER_SAMPLE);
  double most = 0.0;
  std::size_t hint = 0;
  for (const std::size_t stride : STRIDES)
    pass(from.size(), stride, [&](std::size_t i) { raise_to(from[i], cells, most, hint); });
  return std::sqrt(most);
}

}  // namespace vexel_svg::reshape::detail
