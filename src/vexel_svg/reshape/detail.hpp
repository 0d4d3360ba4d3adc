#pragma once
// Helpers shared by the files of the reshape module (internal; tests may use them): the steps
// of the operations, callable one at a time, and the pieces they share.
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

// ---------------------------------------------------------------- frame and outline measures

// Every point of every subpath multiplied by k (about the origin), kinds kept.
Shape _scaled(const Shape& sub, double k);
Subpath _scaled(const Subpath& s, double k);

// std::hypot(x, y), to the last bit, worked out in line for lengths of the common range
// (neither side huge nor tiny): the arc lengths of a resampled outline are sums of millions
// of them, and a call each cost more than the rest of the sum. These are the C library's own
// steps there (the square root of the squares' sum and one correction of it), in its order
// and without fused multiplies, as this code is built; the rest of the range goes to the
// library itself.
inline double edge_length(double x, double y) {
  double ax = std::abs(x), ay = std::abs(y);
  if (ay > ax) std::swap(ax, ay);
  // NaN fails the test too.
  if (!(ax <= 0x1p511 && ay >= 0x1p-459)) return std::hypot(x, y);
  if (ax * 0x1p-54 >= ay) return ax + ay;
  const double h = std::sqrt(ax * ax + ay * ay);
  double t1, t2;
  if (h <= ay + ay) {
    const double delta = h - ay;
    t1 = ax * (delta + delta - ax);
    t2 = (delta - ((ax - ay) + (ax - ay))) * delta;
  } else {
    const double delta = h - ax;
    t1 = (delta + delta) * (ax - (ay + ay));
    t2 = (4.0 * delta - ay) * ay + delta * delta;
  }
  return h - (t1 + t2) / (h + h);
}

// Signed shoelace area of a closed polyline; positive for a loop running clockwise on screen.
inline double _area(std::span<const Point> P) { return core::shoelace_area(P); }

// v / |v| when |v| > 1e-9, else nothing.
std::optional<Point> _unitv(Point v);

// Each point of P moved towards its point of S by at most its limit (one per row, or `limit`
// for every row): P + d * min(1, limit / max(|d|, 1e-9)) with d = S - P.
Polyline _clamp(const Polyline& P, const Polyline& S, std::span<const double> limits);
Polyline _clamp(const Polyline& P, const Polyline& S, double limit);

// ---------------------------------------------------------------- resampling and refit

// The closed loop P (closing edge included) at equal arc-length spacing: m = max(16,
// rhe(L / step)) samples from P[0], the end not repeated, and the spacing L / m (0 for a loop
// of no length, which gives 16 copies of its point).
std::pair<Polyline, double> _resample(const Polyline& P, double step = 0.5);
// The points of _resample(P, step) appended to `out`, their spacing returned, with its error;
// the loop's arc lengths are summed once, into the scratch `s`.
double resample_onto(const Polyline& P, double step, Polyline& out, std::vector<double>& s);
// The points of dense(start, segs, n) appended to `out`, with its error.
void dense_onto(Point start, const std::vector<Segment>& segs, int n, Polyline& out);
// outline(sub, step) for a step (0: not resampled), and where each subpath's samples begin
// and their spacing (INFINITY when not resampled) appended to `starts` and `spacing`.
Polyline sampled(const Shape& sub, double step, std::vector<std::size_t>& starts,
                 std::vector<double>& spacing);

// A closed loop in work pixels refitted as key curves; a loop longer than FIT_BUDGET is shrunk
// to that perimeter for the fit and the result grown back. Nothing when the fitter finds no
// shape.
std::optional<Subpath> _fit_keys(const Polyline& S, double tol, double sigma);

// Ascending corner indices of a loop resampled at spacing ds: the turn at sample i is the
// angle between the chords of w = max(2, rhe(reach / ds)) samples ending and starting there;
// samples are visited by decreasing turn (stable for equal turns) down to `deg`, and one
// becomes a corner unless a corner lies within 2w samples. A spacing of 0 has no corners.
std::vector<int> _corners(const Polyline& P, double ds, double deg = 50.0, double reach = 1.5);
namespace detail {
// _corners by the plain visit: every sample sorted by turn, for the tests of the grouped visit.
std::vector<int> corners_sorted(const Polyline& P, double ds, double deg = 50.0,
                                double reach = 1.5);
}  // namespace detail

// ---------------------------------------------------------------- smoothing

// One loop in work pixels resampled at 0.5 and smoothed by a Gaussian of `sigma` along its
// length, corners held, stretches between corners smoothed on their own; no sample moves more
// than `limit` (PIN_LIMIT within PIN_NEAR of a pin). One row per resampled sample.
Polyline _smooth_loop(const Polyline& P, double sigma, double limit, Pins pins = nullptr);

// ---------------------------------------------------------------- straightening

// Between each two corner anchors of a closed loop, the longest nearly straight run of two
// or more segments near those corners becomes one line (artboard units in and out).
Subpath _straight_long(Point start, const std::vector<Segment>& segs, double px, double share,
                       double most, double dent, Pins pins = nullptr);
// Each nearly straight stretch between two corner anchors becomes one line; with two or more
// corner anchors the loop starts at the first one.
Subpath _straight_loop(Point start, const std::vector<Segment>& segs, double px, double share,
                       double most, Pins pins = nullptr);
// Lines within AXIS_DEG of the horizontal or vertical made exactly level (ends moving at most
// tol when given), cubic handles carried along with their end points.
Subpath _level_lines(Point start, const std::vector<Segment>& segs, double px,
                     std::optional<double> tol = std::nullopt);

// ---------------------------------------------------------------- exact shapes

struct ExactFit {
  Subpath loop;
  std::string name;  // "lingkaran", "elips", "kapsul", "kotak membulat" or "kotak"
};
// The exact circle, ellipse, capsule, rounded box or box that the loop's points P trace
// within share x half the shorter side of their frame box; in P's unit, clockwise on screen.
std::optional<ExactFit> _exact(std::span<const Point> P, double share);

// ---------------------------------------------------------------- mirror axis

// n points spread evenly by arc length over the object's dense outline (24 per segment),
// taken as one closed chain: the connectors between loops and from the last point back to
// the first count as part of it.
Polyline _even_points(const Shape& sub, int n = 1500);
// Area centroid of the loops (8 samples per segment), each loop with its own sign; the mean of
// the sampled points when the net area is below 1e-12.
Point _centroid(const Shape& sub);
// Every point reflected about the line through c at angle ang (radians, +x towards +y).
Polyline _mirror(const Polyline& P, Point c, double ang);

// ---------------------------------------------------------------- scene pins

// Unit normals of a closed polyline: the central tangent turned a quarter turn towards +y.
Polyline _normals(const Polyline& P);
// The raster read at the cells that contain the points (floored, shifted by ox, oy), `fill`
// outside it.
template <class T>
std::vector<T> _at(const core::Grid<T>& arr, const Polyline& Q, T fill, int ox = 0, int oy = 0) {
  std::vector<T> out(Q.size(), fill);
  for (std::size_t i = 0; i < Q.size(); ++i) {
    const double ix = std::floor(Q[i].x) - ox, iy = std::floor(Q[i].y) - oy;
    if (ix >= 0 && iy >= 0 && ix < arr.width() && iy < arr.height())
      out[i] = arr(static_cast<int>(iy), static_cast<int>(ix));
  }
  return out;
}

// The scene's thin cells read at the points of each of `reads` (as _at reads, 0 off the
// canvas). Borders lie between 4-neighbours of `canvas` with different owners; a cell is wide
// at THIN / 2 or more from every border, narrow when no wide cell lies within disk(THIN / 2)
// of it, and thin when it is narrow and a narrow cell at 1.5 or more from every border lies
// within disk(2.5) of it (cells off the canvas are none of these). The same answers as a
// distance transform and dilations over the whole canvas, worked out only about the reads.
std::vector<std::vector<uint8_t>> _thin_at(const core::Labels& canvas,
                                           const std::vector<const Polyline*>& reads, int ox,
                                           int oy);

}  // namespace vexel_svg::reshape

namespace vexel_svg::reshape::detail {

// The start and every segment end divided by px: n + 1 points for n segments.
Polyline anchor_points(Point start, const std::vector<Segment>& segs, double px);

// Every point divided by k.
Polyline divided(Polyline P, double k);

// Length of the closed loop P, the edge from its last point back to its first included.
double perimeter(const Polyline& P);

// Each coordinate filtered by a Gaussian of `sig` samples, wrap-around (`wrap`) or
// edge-repeating borders. A periodic Gaussian much wider than its loop is flat to far below
// double precision, so it is taken as the mean instead of a kernel of that many taps.
Polyline gauss(const Polyline& P, double sig, bool wrap);
// That filter with its kernel made once, for many lines of one width: the same sums as
// contour::_gauss (core::gaussian_filter1d on x and on y), a long line cut into stretches
// filtered side by side.
class LineGauss {
 public:
  explicit LineGauss(double sig);
  Polyline operator()(const Polyline& P, bool wrap) const;

 private:
  // Samples lo .. hi - 1 of P filtered into out, `ext` the scratch of their windows.
  void stretch(const Polyline& P, bool wrap, std::size_t lo, std::size_t hi, Point* out,
               std::vector<double>& ext) const;
  int r_;
  std::vector<double> k_;
  double sig_;
};

// The Subpath that starts at segment r of the loop and runs round it once: segments r .. n-1
// then 0 .. r-1, starting at the end of segment r - 1 (the start itself for r = 0).
Subpath rotated(Point start, const std::vector<Segment>& segs, int r);

// What the straightening steps see of one subpath: its anchors in work pixels and its dense
// polyline resampled at 0.5 work pixel, with the spacing. Nothing for fewer than 3 segments
// or a loop whose last end lies more than 1e-6 work pixels from its start.
struct Ring {
  Polyline anc, P;
  double ds = 0.0;
};
std::optional<Ring> closed_ring(Point start, const std::vector<Segment>& segs, double px);
// _straight_long and _straight_loop on the loop's ring read already (closed_ring of start and
// segs).
Subpath straight_long_ring(Point start, const std::vector<Segment>& segs, double px, double share,
                           double most, double dent, Pins pins, const std::optional<Ring>& ring);
Subpath straight_loop_ring(Point start, const std::vector<Segment>& segs, double px, double share,
                           double most, Pins pins, const std::optional<Ring>& ring);

// The corner anchors of a closed loop: `P` is its ring resampled at spacing ds (> 0) in work
// pixels and `anc` its anchors (start, then segment ends) in work pixels. The ring is
// smoothed by a wrap-around Gaussian of `sigma` work pixels, its corners found with `deg` and
// `reach`, and for each corner the anchor nearest to the unsmoothed ring point, when it lies
// within `radius`, is taken (the closing anchor is left out). Ascending, without repeats.
std::vector<int> corner_anchors(const Polyline& P, double ds, const Polyline& anc, double sigma,
                                double deg, double reach, double radius);

// Distance of every point of `R` from the line through `o` along the unit vector u.
std::vector<double> line_offsets(const Polyline& R, Point o, Point u);

// ---- nearest points for the measures that need only their sum or their largest distance

// No point (an index).
inline constexpr std::size_t NO_POINT = static_cast<std::size_t>(-1);

// The squared distance from q to p as the nearest-point searches compute it.
inline double dist2(Point q, Point p) {
  const double dx = q.x - p.x, dy = q.y - p.y;
  return dx * dx + dy * dy;
}

// A k-d tree over points searched from a guess: the distances are those of core::KdTree bit
// for bit, but a guess near the answer (the previous query's answer, for a run of queries
// along an outline) spares most of the search. Points that are not finite raise ValueError
// "k-d tree points must be finite", as core::KdTree does.
class NearestTree {
 public:
  explicit NearestTree(Polyline pts);
  ~NearestTree();
  NearestTree(const NearestTree&) = delete;
  NearestTree& operator=(const NearestTree&) = delete;

  const Polyline& points() const { return pts_; }
  // The squared distance from q to its nearest point (capped at the largest double, where a
  // plain search stops too) and that point's index, searched from the point `hint`; +inf and
  // NO_POINT without points. A NaN query raises ValueError "k-d tree query must not be NaN".
  std::pair<double, std::size_t> nearest(Point q, std::size_t hint) const;
  // Index of some point within squared distance r2 of q (<= r2), or NO_POINT.
  std::size_t any_within(Point q, double r2) const;

 private:
  struct Impl;
  Polyline pts_;
  std::unique_ptr<Impl> impl_;
};

// Points sorted into square cells, for searches that start from a guess near the answer: a
// search looks only at the few cells within the guess's distance, or else (when asked) at
// rings of cells about the query, or at a k-d tree, built once ring searches have cost about
// as much as building it. The same distances as NearestTree; the same errors. Queries may run
// from several threads at once.
class NearPoints {
 public:
  // Cells of side `side` (0: chosen from the points), never more than about `per_point` per
  // point over the points' box.
  explicit NearPoints(Polyline pts, double side = 0.0, double per_point = 4.0);
  ~NearPoints();
  NearPoints(const NearPoints&) = delete;
  NearPoints& operator=(const NearPoints&) = delete;

  const Polyline& points() const { return pts_; }
  // As NearestTree::nearest, searched from the point `hint` and its neighbours in order; with
  // `rings`, rings of cells before the tree.
  std::pair<double, std::size_t> nearest(Point q, std::size_t hint, bool rings = false) const;
  // Index of some point within squared distance r2 of q (<= r2), or NO_POINT; `hint` and its
  // neighbours are tried first, then the cells out from q's own.
  std::size_t any_within(Point q, double r2, std::size_t hint) const;
  // Restores the ring searches' budget, for a new run of queries from the start.
  void refill() const;
  // Whether points go into cells at all: some points, not too many for the cells' indices,
  // and none so far out that a squared distance could overflow (nor any that is not finite).
  // Other points are searched by a tree alone.
  static bool fits_cells(const Polyline& pts);
  // f(p, i) for every point p (of index i) in the cells that meet the square of half side r
  // about q, among them every point within r of q; false, and no call, when that square misses
  // the points' box. Only for points that fit cells.
  template <class F>
  bool each_in_square(Point q, double r, F&& f) const;

 private:
  struct Span {
    int ix0, ix1, iy0, iy1;
  };
  int col(double x) const;
  int row(double y) const;
  // The first of the sorted points in cell c (or after the last cell).
  std::size_t first(int c) const {
    return static_cast<std::size_t>(start_[static_cast<std::size_t>(c)]);
  }
  // The cells that meet the square of half side r about q; nothing when none holds points.
  std::optional<Span> span(Point q, double r) const;
  // f(cell) for the cells of the square ring at distance `ring` about (cx, cy) inside s, until
  // f returns true (then true).
  template <class F>
  bool each_in_ring(int cx, int cy, int ring, const Span& s, F&& f) const;
  const NearestTree& tree() const;
  // Takes the cells of one ring from the ring searches' budget: false once it is spent, when
  // the tree serves better.
  bool spend(int ring) const;

  Polyline pts_;
  bool grid_ = false;
  double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, side_ = 1, slack_ = 0;
  int nx_ = 1, ny_ = 1;
  std::vector<int> start_, index_;
  Polyline sorted_;
  mutable std::atomic<long> budget_{0};
  mutable std::once_flag tree_once_;
  mutable std::unique_ptr<NearestTree> tree_;
};

template <class F>
bool NearPoints::each_in_square(Point q, double r, F&& f) const {
  const std::optional<Span> s = span(q, r);
  if (!s) return false;
  // The cells of one row of the square hold consecutive sorted points.
  for (int y = s->iy0; y <= s->iy1; ++y)
    for (std::size_t k = first(y * nx_ + s->ix0), e = first(y * nx_ + s->ix1 + 1); k < e; ++k)
      f(sorted_[k], static_cast<std::size_t>(index_[k]));
  return true;
}

// The points of a chain of samples (neighbours a small step apart, as a resampled outline's
// are) in runs of consecutive points, each run's box no wider or taller than `side`, the runs
// laid in square cells by their boxes' lower corners: laying them takes one pass over the
// points, without copying them, and a search looks only at the runs whose boxes come nearer
// than the guess, ring of cells after ring of cells about the query. The same distances as
// NearestTree. Only for points that fit cells (NearPoints::fits_cells). Queries may run from
// several threads at once.
class ChainCells {
 public:
  ChainCells(Polyline pts, double side);
  const Polyline& points() const { return pts_; }
  // As NearestTree::nearest, searched from the point `hint` and its neighbours in order.
  std::pair<double, std::size_t> nearest(Point q, std::size_t hint) const;

 private:
  struct Run {
    double x0, x1, y0, y1;
    std::size_t lo, hi;
  };
  int col(double x) const;
  int row(double y) const;
  Polyline pts_;
  std::vector<Run> runs_;  // sorted by cell
  std::vector<int> start_;  // the first run of each cell, and the end
  double side_ = 1, cell_ = 1, x0_ = 0, y0_ = 0, slack_ = 0;
  int nx_ = 1, ny_ = 1;
};

// The symmetric Hausdorff distance between two point sets: the largest distance from a point of
// either to its nearest point of the other, as two k-d tree passes over every point give it.
// Most points are settled by a point of the other set found nearer than the largest distance so
// far, close by, without a search. Points that are not finite raise as core::KdTree does.
double hausdorff(const Polyline& a, const Polyline& b);
// hausdorff(a, b) for one `a` and several b in turn: a's points are laid in cells once.
class HausdorffFrom {
 public:
  explicit HausdorffFrom(Polyline a);
  ~HausdorffFrom();
  HausdorffFrom(const HausdorffFrom&) = delete;
  HausdorffFrom& operator=(const HausdorffFrom&) = delete;
  double to(Polyline b) const;

 private:
  mutable Polyline a_;                         // a, until it moves into its cells
  mutable std::unique_ptr<NearPoints> cells_;  // a's cells, once b needs them
};
// An outline sampled as moved samples it (each subpath at equal spacing, one after another),
// with where each subpath's samples begin and their spacing. `chain` is set when the samples
// fit cells (NearPoints::fits_cells) and every subpath was resampled: then samples k and k + j
// of one subpath lie at most j spacings apart.
struct MovedSamples {
  Polyline pts;
  std::vector<std::size_t> starts;  // one per subpath, and the end
  std::vector<double> spacing;      // one per subpath
  bool chain = false;
  double extent = 0.0;  // the largest coordinate's size
};
MovedSamples moved_samples(const Shape& sub, double step);
// A limit for a caller that, past it, needs only to know it was passed: a distance d passes
// it when d / unit > cap.
struct MoveCap {
  double unit, cap;
  bool passed(double d) const { return d / unit > cap; }
};
// The symmetric Hausdorff distance between two chains of samples whose points have moved into
// their cells, ca for a and cb for b (a.pts and b.pts are not read): the same value as
// hausdorff(ca.points(), cb.points()), to the last bit. The samples after a measured one are
// passed over while their distance, which grows by no more than a spacing a sample, cannot
// pass the largest found so far.
// With a cap, the measure ends once the largest distance so far passes it, and returns that
// distance, which passes the cap as the full measure would.
double chained_hausdorff(const MovedSamples& a, const ChainCells& ca, const MovedSamples& b,
                         const ChainCells& cb, std::optional<MoveCap> cap = std::nullopt);

// moved(old_sub, new_sub, px) for one old outline and several new ones in turn: the old
// outline is sampled, and its samples laid in cells, once.
class MovedFrom {
 public:
  MovedFrom(const Shape& old_sub, std::optional<double> px);
  ~MovedFrom();
  // With a cap, a distance that passes it may be returned before the full measure (that too
  // passes it); a distance within it is the full measure.
  double to(const Shape& new_sub, std::optional<MoveCap> cap = std::nullopt) const;

 private:
  double step_;
  // from_'s samples, moved into cells_ once a new outline needs them there.
  mutable MovedSamples from_;
  mutable std::unique_ptr<ChainCells> cells_;
};
// The largest distance from a point of `from` to its nearest point of `to` (0 when `from` is
// empty), the same way.
double farthest_nearest(const Polyline& from, const Polyline& to);

// ---- the raster recipe of symmetrize and merge

// The polygon through Q (raster coordinates: pixel k covers k .. k + 1) filled into a tile
// that covers its extent (one pixel before, two after, clipped to `acc`) and combined into
// `acc` by exclusive or, so that rings covering a pixel an odd number of times cover it.
void xor_ring(core::Mask& acc, const Polyline& Q);

// Share of each ss x ss block of `m` that is set (rows / ss x columns / ss cells).
core::Grid<double> block_cover(const core::Mask& m, int ss);

// The signed field d_in - 0.5 inside, -(d_out - 0.5) outside, plus 0.9 (cover - 0.5).
core::Grid<double> signed_field(const core::Mask& inside, const core::Grid<double>& cover);
// The same field where a cell lies at most NEAR_FIELD cells from the other side; a cell
// farther off holds the value it would have at that distance, on its own side. Its sign is
// everywhere the field's sign, its zero level the same lines, and a bilinear sample of the
// framed field within 0.75 of zero has the same value (one sample farther out stays farther
// out). Takes the whole field when some inside cell lies within NEAR_FIELD + 1 cells of the
// grid's edge, or when either side is empty.
inline constexpr int NEAR_FIELD = 4;
core::Grid<double> near_signed_field(const core::Mask& inside, const core::Grid<double>& cover);

// The field framed by one cell of -1000 on every side, so that every iso-line closes.
core::Grid<double> framed(const core::Grid<double>& f);

// The iso-lines at 0 of a framed field with at least 8 points, in the tracer's order.
std::vector<Polyline> iso_loops(const core::Grid<double>& framed_f);
// f of every loop, in order (f is called from several threads at once).
std::vector<Polyline> mapped(const std::vector<Polyline>& loops,
                             const std::function<Polyline(const Polyline&)>& f);
// iso_loops of the framed field, each mapped by `to_artboard` (framed grid coordinates to
// artboard units).
std::vector<Polyline> traced_loops(const core::Grid<double>& framed_f,
                                   const std::function<Polyline(const Polyline&)>& to_artboard);

// Traced loops (artboard units) refitted as key curves with tol and sigma (work pixels): a
// loop of less than 2 square work pixels, or that the fit cannot fit, is dropped. Each kept
// loop comes with its signed area in square work pixels.
struct Traced {
  Subpath loop;
  double area = 0.0;
};
std::vector<Traced> refit_loops(const std::vector<Polyline>& loops, double px, double tol,
                                double sigma);

// The merged objects' traced outline before the refit, in artboard units, with points that
// follow an old outline put back exactly on its samples; empty when the objects have no extent.
std::vector<Polyline> merge_outlines(const std::vector<Shape>& subs, double px);

}  // namespace vexel_svg::reshape::detail
