#pragma once
// The object editor's reshape operations on one object (or several): smoothing,
// straightening, fitting exact shapes, the mirror axis and symmetrizing, merging, scene pins
// and the automatic tidy-up.
//
// Frame and units: an object is a list of Subpaths in artboard units (the document's viewBox
// units, y down); every subpath counts as a closed loop, whether or not its last segment ends
// on its start. Inside, operations divide by the work pixel `px` = work_px(w, h), measure in
// work pixels and multiply results back. Point arrays are Polylines (N x 2 doubles).
//
// Every function is pure: it changes none of its arguments, keeps no state and may run in
// any thread or worker process at once. Geometric trouble is answered with an unchanged loop
// or no value, never an error; the errors are a level outside 1..3 (KeyError), an empty
// object where points must be stacked (ValueError), and a loop that would need more than
// MAX_POINTS samples (ValueError "terlalu banyak titik").
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "core/kdtree.hpp"
#include "vexel_svg/reshape/settings.hpp"

namespace vexel_svg::reshape {

using core::Point;
using core::Polyline;
using core::Segment;
using core::Subpath;
using Shape = std::vector<Subpath>;
// A pin index: a k-d tree over pin points in work pixels, asked only for nearest distances.
// Null means no pins.
using Pins = const core::KdTree*;

// ---------------------------------------------------------------- frame and outline measures

// The work pixel of an artboard w x h: max(w, h) / 2000.0 artboard units.
double work_px(double w, double h);

// One subpath as a polyline: the start, then n points per segment at t = k/n (k = 1..n), on
// the line or the cubic; then every point 1e-9 or less from the point before it in that stack
// is dropped (the first stays). A ring ending on its start repeats it as its last point.
Polyline dense(Point start, const std::vector<Segment>& segs, int n = DENSE);

// All loops of an object stacked in order; with a step (not 0) each loop is first resampled
// by `_resample`. An empty object raises ValueError.
Polyline outline(const Shape& sub, std::optional<double> step = std::nullopt);

// Symmetric Hausdorff distance (artboard units) between the two outlines, each sampled at a
// quarter work pixel (px given and not 0) or at 1/4000 of the larger side of old's extent.
double moved(const Shape& old_sub, const Shape& new_sub, std::optional<double> px = std::nullopt);

// The number of segments over all subpaths.
int anchors(const Shape& sub);

// ---------------------------------------------------------------- smoothing

// Every loop smoothed and refitted at the level (SMOOTH_LEVELS); loops of fewer than 12 dense
// points, of an area under 4 square work pixels, or that the refit cannot fit stay as they are.
Shape smooth(const Shape& sub, double px, int level = 2, Pins pins = nullptr);

// ---------------------------------------------------------------- straightening

// The three steps on every loop at the level (STRAIGHT_LEVELS, DENT_MAX).
Shape straighten(const Shape& sub, double px, int level = 2, Pins pins = nullptr);

// ---------------------------------------------------------------- exact shapes

// Every loop that fits an exact shape at the level (SHAPE_LEVELS) replaced by it. `loops` is
// nothing when no loop was replaced; `names` holds one name per replaced loop. px is unused:
// tolerances are relative to each loop's size.
struct ShapeResult {
  std::optional<Shape> loops;
  std::vector<std::string> names;
};
ShapeResult fit_shape(const Shape& sub, double px, int level = 2);

// ---------------------------------------------------------------- mirror axis

struct Axis {
  Point centre;       // a point on the axis, artboard units
  double ang = 0.0;   // radians, 0 <= ang < pi
  double miss = 0.0;  // mean mirror mismatch, work pixels
  double pct = 0.0;   // symmetry score 0 .. 100
};
// The line about which the outline best matches its mirror image: coarse-to-fine angle search
// through the centroid, a sideways shift, and a preference for an exactly level axis that is
// nearly as good. Works in artboard units; px only expresses the mismatch. An empty object
// raises ValueError.
Axis find_axis(const Shape& sub, double px);

// The object made mirror-symmetric about the axis through `centre` at `ang`: its signed
// distance field on a raster laid along the axis is averaged with its mirror image and traced
// again. Nothing when no loop survives.
std::optional<Shape> symmetrize(const Shape& sub, double px, Point centre, double ang);

// ---------------------------------------------------------------- merging

// The objects joined into one outline: their areas united on a shared raster, gaps up to about
// 2 MERGE_GAP between different objects bridged, spaces enclosed by them together filled, the
// objects' own holes kept, traced points put back on the old outlines away from the joins.
// `pieces` counts the loops turning like the largest one. Nothing (and 0) when the objects
// have no extent or no loop survives.
struct MergeResult {
  std::optional<Shape> loops;
  int pieces = 0;
};
MergeResult merge(const std::vector<Shape>& subs, double px);

// ---------------------------------------------------------------- scene pins and automatic

struct SceneObject {
  std::string oid;
  std::string fill;  // "#" and six hexadecimal digits, either case
  Shape sub;
};
// For each drawn object of a scene painted in order (later on top), the samples of its
// smoothed outline (work pixels) that must stay: on visible borders with a neighbour of
// another colour that does not continue beneath it, in thin parts of the scene, or where the
// two sides cannot be told apart. Objects that cannot be drawn have no entry.
std::map<std::string, Polyline> scene_pins(const std::vector<SceneObject>& objs, double px,
                                           double w, double h);

// The object smoothed and straightened at the level (or smoothed alone when that moves too
// far or loses a pin), accepted only within AUTO_CAP work pixels of the input and PIN_MAX of
// every pin (work pixels). Nothing when no candidate passes; never the input itself.
// (`auto` is a keyword.)
std::optional<Shape> auto_(const Shape& sub, double px, int level = 2,
                           const std::optional<Polyline>& pins = std::nullopt);
// auto_ with how far its result lies from the input, moved(sub, result, px), which it measures
// on the way.
struct Measured {
  Shape loops;
  double moved = 0.0;
};
std::optional<Measured> auto_measured(const Shape& sub, double px, int level = 2,
                                      const std::optional<Polyline>& pins = std::nullopt);

}  // namespace vexel_svg::reshape
