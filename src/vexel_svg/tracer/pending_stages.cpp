// Placeholders for stages that are not built yet: each does nothing, so the trace around it
// behaves as if the stage found nothing to change.
#include "vexel_svg/tracer/pending_stages.hpp"

namespace vexel_svg::tracer::pending {

// Not built yet: no near inks are merged.
core::Labels merge_near_inks(core::Labels lbl, const core::Image&, int, double) { return lbl; }
// Not built yet: no blend band is split.
core::Labels split_blend_bands(core::Labels lbl, const core::Image&, int, double, double) {
  return lbl;
}
// Not built yet: no flicker is merged.
core::Labels merge_flicker(core::Labels lbl, const core::Image&, int, double, double) {
  return lbl;
}
// Not built yet: no soft border is merged.
core::Labels merge_soft_borders(core::Labels lbl, const core::Image&, int, double, double, double,
                                double) {
  return lbl;
}
// Not built yet: outlines keep their widths.
core::Labels even_outlines(core::Labels lbl, const core::Image&, int, double, double, double) {
  return lbl;
}
// Not built yet: split fills stay split.
core::Labels join_split_fills(core::Labels lbl, const core::Image&, int, double, double) {
  return lbl;
}
// Not built yet: dot inks stay.
core::Labels join_dot_inks(core::Labels lbl, const core::Image&, int, double, double) {
  return lbl;
}
// Not built yet: labels are not smoothed.
core::Labels smooth_labels(core::Labels lbl, int, double) { return lbl; }

// Not built yet: outlines are not faired.
std::vector<core::Subpath> fair_subpaths(const std::vector<core::Subpath>& sub, double, double,
                                         double) {
  return sub;
}
// Not built yet: no edge is moved.
std::vector<std::vector<core::Subpath>> align_edges(
    const std::vector<std::vector<core::Subpath>>& shape_paths, double) {
  return shape_paths;
}
// Not built yet: no border is traced, so the shared-border mode yields no shape.
AbutRings abut_regions(const core::Grid<int64_t>&, const core::Json&, double, const core::Image*,
                       const core::Grid<double>*) {
  return {};
}
// Not built yet: no outline is snapped.
std::pair<std::vector<core::Subpath>, int> snap_primitives(const std::vector<core::Subpath>& sub,
                                                           const core::Mask&, double,
                                                           const std::optional<core::Mask>&,
                                                           double) {
  return {sub, 0};
}
// Not built yet: no hidden stretch is smoothed.
std::pair<std::vector<core::Subpath>, int> smooth_hidden(const std::vector<core::Subpath>& sub,
                                                         const core::Mask&, const core::Mask&,
                                                         double) {
  return {sub, 0};
}
// Not built yet: no grouper, so the document's paths are written without layer groups.
LayerGrouper layer_groups() { return {}; }

}  // namespace vexel_svg::tracer::pending
