#pragma once
// The steps of a reshape request that the editor's pool, its tests and its benchmarks call on
// their own; callers use reshape_op.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/polish/reshape_op.hpp"

namespace vexel_svg::polish {

// The line "sym" mirrors an object about: a point on it (artboard units) and its angle in
// radians.
struct Mirror {
  core::Point centre;
  double ang = 0.0;
};

// The items' outlines as the request's size check read them, in item order; none for an item
// whose path data could not be read (or when the check kept none).
using Read = std::vector<std::optional<std::vector<core::Subpath>>>;

// A per-object operation over all items, outcomes in request order: in the calling thread below
// PARALLEL_FROM items, else in the editor's pool (longest path data submitted first). `pins`
// gives pins per object id (none: no object has pins), `mirror` the axis of "sym" for every
// object (none: each its own). The first failing object in request order raises its error;
// tasks already submitted still run, their results dropped. `read`, when given, holds outlines
// read already, which the calling thread takes instead of reading their path data again.
std::vector<std::pair<std::string, TidyOutcome>> _tidy_all(
    const std::string& op, int level, const Items& items, double w, double h,
    const ItemPins* pins = nullptr, const std::optional<Mirror>& mirror = std::nullopt,
    const Read* read = nullptr);

// One object through a per-object operation ("smooth", "auto", "straight", "sym"; anything else
// is "shape"), level 1..3. "sym" mirrors the object about `mirror`, or about its own axis
// (reported in the outcome) when there is none. Plain values in and out: the editor's pool
// workers run it too.
TidyOutcome _tidy_one(const std::string& op, int level, const std::string& d, double w,
                      double h, const std::optional<core::Polyline>& pins = std::nullopt,
                      const std::optional<Mirror>& mirror = std::nullopt);

namespace detail {
// _tidy_one of an outline read already (_parse of its path data).
TidyOutcome tidy_read(const std::string& op, int level, const std::vector<core::Subpath>& sub,
                      double w, double h, const std::optional<core::Polyline>& pins = std::nullopt,
                      const std::optional<Mirror>& mirror = std::nullopt);
}  // namespace detail

// Sort key of an object id for the automatic operation's scene: the number after the first
// character when the rest is a non-empty run of ASCII digits, else 1000000000 (after every real
// object index); a number too large for 64 bits sorts after everything.
std::uint64_t _order(std::string_view oid);

}  // namespace vexel_svg::polish
