#pragma once
// Stages of the trace that are not built yet. Each entry has the signature its real stage will
// have and, until that stage exists, behaves as "nothing to do": label passes return their input,
// geometry passes return their geometry unchanged with a count of 0, the shared-border tracer
// finds no border. The pipeline calls them through this one header so that a conversion runs
// end to end; every entry goes away as soon as its stage lands.
//
// They live in their own namespace so that the real stages, when they arrive in
// vexel_svg::tracer, never collide with them.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "core/json.hpp"
#include "vexel_svg/svgwriter.hpp"

namespace vexel_svg::tracer::pending {

// --- label cleanup: merges and joins (each returns `lbl` unchanged until built) -------------
core::Labels merge_near_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de);
core::Labels split_blend_bands(core::Labels lbl, const core::Image& rgb, int n_ink,
                               double max_thick, double blend_de = 8.0);
core::Labels merge_flicker(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                           double band);
core::Labels merge_soft_borders(core::Labels lbl, const core::Image& rgb, int n_ink, double window,
                                double soft, double max_de = 25.0, double min_border = 8.0);
core::Labels even_outlines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_width,
                           double window, double min_border);
core::Labels join_split_fills(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                              double sigma = 1.0);
core::Labels join_dot_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_area,
                           double max_de = 12.0);
core::Labels smooth_labels(core::Labels lbl, int n_labels, double sigma);

// --- curve fairing and edge alignment (geometry returned unchanged until built) -------------
// straight_tol, curve_tol in pixels; max_turn in radians (0 = no limit).
std::vector<core::Subpath> fair_subpaths(const std::vector<core::Subpath>& sub,
                                         double straight_tol, double curve_tol, double max_turn);
// One Subpath list per shape, in paint order; tol in artboard units.
std::vector<std::vector<core::Subpath>> align_edges(
    const std::vector<std::vector<core::Subpath>>& shape_paths, double tol);

// --- shared-border tracing (finds no border until built) ------------------------------------
// `rid`: region index per work pixel (-1 = none); `p`: the parameter map, keys in insertion
// order; `col`: the work picture or null; `region_rgb`: R x 3 region colours or null.
// Result: (region index, its closed Subpaths in whole-picture work pixels), in the order the
// border chains first meet the regions.
using AbutRings = std::vector<std::pair<int64_t, std::vector<core::Subpath>>>;
AbutRings abut_regions(const core::Grid<int64_t>& rid, const core::Json& p,
                       double straight_tol = 0.0, const core::Image* col = nullptr,
                       const core::Grid<double>* region_rgb = nullptr);

// --- primitive snapping and hidden outlines (geometry unchanged, count 0, until built) ------
std::pair<std::vector<core::Subpath>, int> snap_primitives(
    const std::vector<core::Subpath>& sub, const core::Mask& later, double unit,
    const std::optional<core::Mask>& hidden = std::nullopt, double reach = 0.0);
std::pair<std::vector<core::Subpath>, int> smooth_hidden(const std::vector<core::Subpath>& sub,
                                                         const core::Mask& later,
                                                         const core::Mask& hidden, double unit);

// --- layer groups of the SVG document (none until built: the paths are written flat) -------
LayerGrouper layer_groups();

}  // namespace vexel_svg::tracer::pending
