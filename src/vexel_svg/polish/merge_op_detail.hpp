#pragma once
// The merge itself, which the editor's reshape request calls; callers use reshape_op.hpp.
#include <optional>
#include <vector>

#include "core/json.hpp"
#include "vexel_svg/polish/merge_op.hpp"
#include "vexel_svg/polish/reshape_op.hpp"

namespace vexel_svg::polish {

// Merges the objects whose path data draws anything, in request order; `px` is the work pixel,
// `unit` the editor unit. The object of the largest net area (holes count against it; the
// first on a tie) keeps the outline. Returns the JSON of a MergeResult, or a refusal: fewer
// than two usable objects ("Pilih dua objek atau lebih untuk digabungkan (Shift+klik)."), no
// outline left by the join ("Objek ini tidak bisa digabungkan."). Errors of `_parse` and of
// the join pass through.
core::Json _merge(const Items& items, double px, double unit);
// The same with the objects' outlines read already, one per item: an item without one is read
// again (and raises its error there).
core::Json _merge(const Items& items, std::vector<std::optional<std::vector<core::Subpath>>> read,
                  double px, double unit);

}  // namespace vexel_svg::polish
