#pragma once
// Building blocks of primitive snapping and hidden-stretch smoothing, shared by the primitives
// module's files and open to the tests that check them one at a time; callers use
// primitives.hpp.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "vexel_svg/primitives/primitives.hpp"

namespace vexel_svg::primitives {

// A thread's scratch object of type T, kept from one use to the next so that the many short
// searches of a snapping run allocate nothing, and lent to one holder at a time: a second
// holder on the same thread while the first still lives (a search started inside another)
// gets a fresh object of its own instead of the first one's arrays.
template <class T>
class ThreadLent {
 public:
  ThreadLent() {
    Slot& s = slot();
    if (!s.busy) {
      s.busy = true;
      lent_ = &s;
      value_ = &s.value;
    } else {
      own_ = std::make_unique<T>();
      value_ = own_.get();
    }
  }
  ~ThreadLent() {
    if (lent_) lent_->busy = false;
  }
  ThreadLent(const ThreadLent&) = delete;
  ThreadLent& operator=(const ThreadLent&) = delete;
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  struct Slot {
    T value{};
    bool busy = false;
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
  Slot* lent_ = nullptr;
  std::unique_ptr<T> own_;
  T* value_ = nullptr;
};

// The start followed by n samples per segment at the parameters 1/n .. 1 (lines too), so
// 1 + n * segs.size() points; an implied closing edge is not sampled.
Polyline _flatten(Point start, const std::vector<Segment>& segs, int n = 16);
// The n samples of one segment drawn from `start`, without `start`; the last is its end.
Polyline _seg_points(Point start, const Segment& seg, int n = 8);
// Closes `pts` (unless its ends lie within 1e-9) and returns points `step` apart in arc length
// from pts[0], never repeating the first; a loop of no length, or with a non-finite
// coordinate, gives pts[0] alone.
Polyline _resample(const Polyline& pts, double step);
// What _resample spaces its points along: the closed loop, the arc length at each of its
// points and the number m of points; `flat` when the loop has no (finite) length, so that
// _resample gives loop.front() alone.
struct Spacing {
  Polyline loop;
  std::vector<double> s;
  double step = 0.0;
  size_t m = 0;
  bool flat = false;
};
Spacing _spacing(const Polyline& pts, double step);
// Point i (< m) of _resample's answer. `j` is an edge at or before the one that holds point i
// (0 always is; the edge of an earlier point is) and becomes that edge (loop[j] .. loop[j + 1]),
// so points asked in rising order walk the loop once.
inline Point _spaced_point(const Spacing& sp, size_t i, size_t& j) {
  const double at = static_cast<double>(i) * sp.step;
  // The edge whose cumulative span holds `at` (zero-length edges are passed over).
  while (j + 2 < sp.loop.size() && sp.s[j + 1] <= at) ++j;
  const double len = sp.s[j + 1] - sp.s[j];
  const double f = len > 0.0 ? (at - sp.s[j]) / len : 0.0;
  return sp.loop[j] + f * (sp.loop[j + 1] - sp.loop[j]);
}
// Unnormalised directions in which the segment leaves `start` and arrives at its end. A cubic
// control point within 1e-9 of its end point is replaced by the other control point.
std::pair<Point, Point> _tangents(Point start, const Segment& seg);
// v / |v|, or nothing when |v| <= 1e-9.
inline std::optional<Point> _unit(Point v) { return core::unit(v, 1e-9); }
// Distance from each of `qs` to the nearest of `pts`, equal to core::KdTree(pts).nearest_dist(qs)
// bit for bit (infinity for every query when `pts` is empty; the tree's errors on non-finite
// input), but built in linear time for point sets that are measured only once. With
// `stop_above`, the distances end at the first one above it (for a caller that refuses a shape
// as soon as one point lies too far).
std::vector<double> _nearest_dist(const Polyline& pts, const Polyline& qs,
                                  double stop_above = std::numeric_limits<double>::infinity());
// The distances of _nearest_dist in the order of `qs`, ending with the first one for which
// stop(index of its query, distance) is true (asked once per query, in order).
std::vector<double> _nearest_dist_until(const Polyline& pts, const Polyline& qs,
                                        const std::function<bool(size_t, double)>& stop);
// The squared distances of _nearest_dist (each distance squared), added up in the order of
// `qs`; nothing once give_up(partial sum) is true, asked after every eighth query. The sum of
// squares only grows, so a caller that only needs the sum below a bound may stop there.
std::optional<double> _sum_sq_dist(const Polyline& pts, const Polyline& qs,
                                   const std::function<bool(double)>& give_up);
// _sum_sq_dist(_resample(pts, step), qs, give_up), bit for bit and asked alike, but the
// resampled points are made only in the runs of them that some query's search opens: a trial
// outline of many thousand points is mostly passed over by a few hundred queries.
std::optional<double> _sum_sq_dist_spaced(const Polyline& pts, double step, const Polyline& qs,
                                          const std::function<bool(double)>& give_up);
// Total number of segments.
int _anchors(const std::vector<Subpath>& sub);

// A general ellipse: centre, semi-axis a along the angle phi (radians from +x towards +y),
// semi-axis b across it.
struct Ellipse {
  double cx = 0, cy = 0, a = 0, b = 0, phi = 0;
};
// Direct least-squares ellipse fit of the points (any order, at least one). Nothing when the
// points determine no real ellipse or a solve is singular. `a` may be the smaller semi-axis.
std::optional<Ellipse> _ellipse_fit(const std::vector<Point>& p);

// An exact outline that may replace a traced one: `dense` points on the true shape (used for
// measuring) and the closed subpath itself.
struct Candidate {
  Polyline dense;
  Subpath sub;
};
// Four "C" quarter arcs from c + a*u (u = (cos phi, sin phi)), turning towards v = u turned a
// quarter towards +y, explicitly closed; dense = max(64, int(4 (a + b)),
// ceil(2 pi max(a, b) / 0.25)) points of the true ellipse at even parameter angles (so at most
// 0.25 apart), the first at the start.
Candidate _ellipse_shape(double cx, double cy, double a, double b, double phi);

// A rectangle frame: centre, unit axes (v is u turned a quarter towards +y) and half-sizes.
struct RectFrame {
  Point c, u, v;
  double hw = 0, hh = 0;
};
// The frame of the outline `p` (closed, evenly sampled, first point not repeated) measured on
// the points flagged in `seen`; nothing when fewer than 16 are flagged or under PRIM_STRAIGHT
// of the visible 3-unit chords run along the frame's directions.
std::optional<RectFrame> _rect_frame(const Polyline& p, const std::vector<bool>& seen,
                                     double unit);

// The rectangle c +- hw u +- hh v with corners rounded by min(r, hw, hh): "L","C" x 4 from
// the end of corner 4's arc on the side at -hh, running towards +u; a radius <= 1e-6 gives
// four "L" from the corner (-hw, -hh). Explicitly closed. dense: the outline 0.25 apart.
Candidate _rrect_shape(Point c, Point u, Point v, double hw, double hh, double r);
// The subpath of _rrect_shape alone; its dense outline is _resample(_flatten(start, segs, 24),
// 0.25).
Subpath _rrect_outline(Point c, Point u, Point v, double hw, double hh, double r);

// A floor under the distance from a point to every point of the closed loop through `flat`, the
// flattened outline of _rrect_outline(c, u, v, hw, hh, r) (the loop a trial's dense points are
// spaced along): the distance to the exact rounded rectangle less the farthest any edge of the
// loop strays from it, less a margin for rounding. Cheap beside a nearest-point search, so that a
// trial whose floors already add up past a better trial's score need not be measured. 0 for
// every point when the sizes are negative or a value is not finite.
class RRectFloor {
 public:
  RRectFloor(Point c, Point u, Point v, double hw, double hh, double r, const Polyline& flat);
  double operator()(Point q) const;

 private:
  Point local(Point p) const;
  double to_outline(Point l) const;  // from frame coordinates to the exact outline
  double edge_stray(Point a, Point b) const;

  Point c_, u_, v_;
  double hw_ = 0, hh_ = 0, r_ = 0, a_ = 0, b_ = 0, stray_ = 0, scale_ = 1;
  bool usable_ = false;
};

// Even-odd raster of the subpaths into an h x w mask: each subpath flattened with 12 samples
// per segment, filled at pixel centres, combined by XOR. Subpaths without segments, or with a
// non-finite coordinate, add nothing.
core::Mask _raster(const std::vector<Subpath>& subpaths, int h, int w);

// The pixels not on `later` (h x w) that replacing the subpath `was` by `now` changes in
// _raster, as rows y0 .. y0 + height - 1 of that raster (y0 set here); no pixel outside them
// changes. Each outline's own rows only are drawn, instead of two whole rasters.
core::Mask _changed_band(const Subpath& was, const Subpath& now, const core::Mask& later, int& y0);

// True when every pixel of the polygon (interior and edges, closing edge included) is set in
// `later`. A polygon whose box widened by one pixel (floor(min) - 1 .. ceil(max) + 1) leaves
// the mask, or with a non-finite coordinate, is not covered.
bool _covered(const Polyline& poly, const core::Mask& later);

// The hidden stretch `old` (at least 1 point) resampled every 0.5 * unit, smoothed twice over
// `window` units and refitted by cubics within HIDDEN_FIT * unit, leaving along t_in and
// arriving along t_out (unit vectors); drawn from old.front(), ending exactly at old.back().
// Nothing when the stretch is shorter than 4 * window * unit.
std::optional<std::vector<Segment>> _smooth_refit(const Polyline& old, Point t_in, Point t_out,
                                                  double unit, double window);

}  // namespace vexel_svg::primitives
