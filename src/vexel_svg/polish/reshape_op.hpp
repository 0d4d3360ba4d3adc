#pragma once
// Reshape requests of the object editor: one operation applied to the objects the page sends,
// answered with their new path data.
//
// The editor keeps no state between requests: the page sends the chosen objects' current path
// data every time. Movements and mismatches are reported in editor units, max(w, h) / 1000 of
// the artboard; the reshape operations themselves measure in work pixels (max(w, h) / 2000).
// Large selections of a per-object operation or of symmetrizing run in the editor's own pool of
// worker processes (editor_pool.hpp); the outcome is the same wherever an object was reshaped.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/json.hpp"

namespace vexel_svg::polish {

// Most objects one request may carry.
inline constexpr int MAX_OP = 5000;
// From this many objects the per-object work runs in the editor's pool.
inline constexpr int PARALLEL_FROM = 12;
// The per-object operations.
inline constexpr std::array<std::string_view, 4> TIDY = {"smooth", "auto", "straight", "shape"};
// Most segments one request may carry over all its objects: each object is capped on its own
// by the reshape operations, but thousands of objects just under that cap would still exhaust
// the memory of the machine.
inline constexpr std::size_t MAX_SEGMENTS = 2000000;

// Object id -> path data, in the order of the request (the order of every reply list).
using Items = std::vector<std::pair<std::string, std::string>>;
// Object id -> fill colour text.
using Fills = std::map<std::string, std::string>;
// Object id -> pin points (work pixels) that the automatic operation keeps in place.
using ItemPins = std::map<std::string, core::Polyline>;

// How one object changed: the new path data and its segment count, the segment count before,
// and how far the outline moved (editor units, 2 decimals).
struct ShapeChange {
  std::string d;
  int anchors = 0;
  int before = 0;
  double moved = 0.0;
  core::Json to_json() const;  // {d, anchors, before, moved}
  static ShapeChange from_json(const core::Json& j);
  bool operator==(const ShapeChange&) const = default;
};

// A mirror axis as the page shows it: a point on it (artboard units), its angle in degrees, the
// symmetry score 0..100 as a whole number and the mean mismatch (editor units, 2 decimals).
struct SymmetryAxis {
  double cx = 0.0, cy = 0.0, deg = 0.0;
  long long pct = 0;
  double miss = 0.0;
  core::Json to_json() const;  // {cx, cy, deg, pct, miss}
  static SymmetryAxis from_json(const core::Json& j);
};

// One object's outcome: its change (none when it stays as it is), the names of the exact
// shapes fitted into it (fit-a-shape only; counted even when the object stays unchanged) and
// the axis found for it (symmetrizing about its own axis only).
struct TidyOutcome {
  std::optional<ShapeChange> change;
  std::vector<std::string> names;
  std::optional<SymmetryAxis> axis;
  core::Json to_json() const;  // {change: ShapeChange or null, names: [...], axis: axis or null}
  static TidyOutcome from_json(const core::Json& j);
};

// The reply of a per-object or mirror operation: the changes and the unchanged ids in request
// order, at most one note naming the exact shapes found ("2 lingkaran, 1 kotak"), the axis
// measured by "axis" or by "sym" without an axis of its own.
struct ReshapeResult {
  std::vector<std::pair<std::string, ShapeChange>> results;
  std::vector<std::string> unchanged;
  std::vector<std::string> notes;
  std::optional<SymmetryAxis> axis;
  core::Json to_json() const;  // {ok: true, results, unchanged, notes, axis}
};

// {ok: false, message}, a fresh record every time.
core::Json refusal(const std::string& message);

// One reshape request. `op` is "merge", "smooth", "auto", "straight", "shape", "axis" or "sym";
// a level outside 1..3 counts as 2. `axis` is the page's value as sent (for "sym": a map with
// cx, cy and deg, numbers or numeric texts; a false value means none); `fills` (for "auto")
// gives the objects' colours, which make the scene whose shared borders stay pinned.
// Returns the JSON of a ReshapeResult, of a MergeResult (merge_op.hpp) or of a refusal: more than
// MAX_OP objects, an unknown operation. Raises ValueError "ukuran artboard tidak valid" for a
// w or h that is not a finite number above 0, "sumbu tidak valid" for a given axis that is not
// finite, "terlalu banyak titik" for more than MAX_SEGMENTS segments in all (before any work);
// KeyError "'deg'" (or cx, cy) for a missing axis key, TypeError / ValueError for axis values
// that are not numbers, the errors of `_parse` for bad path data, and the errors of the
// operations (from a worker process as core::TaskError with the same text, or BrokenPool).
core::Json reshape_op(const std::string& op, int level, const Items& items, double w, double h,
                      const core::Json& axis = nullptr,
                      const std::optional<Fills>& fills = std::nullopt);

namespace detail {
// The outline comparison of both reshape paths: none when `next` is missing or empty, has the
// same path data as `sub`, or moved less than 0.02 editor units with the same segment count.
// `moved`, when given, is reshape::moved(sub, *next, px) measured already.
std::optional<ShapeChange> change_of(const std::vector<core::Subpath>& sub,
                                     const std::optional<std::vector<core::Subpath>>& next,
                                     double px, double unit,
                                     std::optional<double> moved = std::nullopt);
// The editor unit of an artboard: max(w, h) / 1000.0.
double editor_unit(double w, double h);
}  // namespace detail

}  // namespace vexel_svg::polish
