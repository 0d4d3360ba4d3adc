/*
 * Drives the label image through a fixed table of passes, each a small adapter that turns the
 * trace's options into pixel lengths, areas and colour distances and hands them to one cleanup
 * function. The label image is moved into each function and its result moved back, so one image
 * travels down the chain and a skipped pass leaves it where it is. The only other thing passed
 * along is the settled mask, which the edge region pass fills and the shading pass consumes, so
 * those two must keep their order.
 */
#include "vexel_svg/tracer/cleanup/chain.hpp"

#include <algorithm>
#include <utility>

#include "vexel_svg/tracer/cleanup/blend.hpp"
#include "vexel_svg/tracer/cleanup/dots.hpp"
#include "vexel_svg/tracer/cleanup/flicker.hpp"
#include "vexel_svg/tracer/cleanup/hairlines.hpp"
#include "vexel_svg/tracer/cleanup/halos.hpp"
#include "vexel_svg/tracer/cleanup/lines.hpp"
#include "vexel_svg/tracer/cleanup/near.hpp"
#include "vexel_svg/tracer/cleanup/outlines.hpp"
#include "vexel_svg/tracer/cleanup/shading.hpp"
#include "vexel_svg/tracer/cleanup/smooth.hpp"
#include "vexel_svg/tracer/cleanup/soft.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/splitfill.hpp"
#include "vexel_svg/tracer/cleanup/wisps.hpp"
#include "vexel_svg/tracer/palette/antialias.hpp"
#include "vexel_svg/tracer/palette/edge_regions.hpp"

namespace vexel_svg::tracer {

namespace {

using St = ChainState;
using In = ChainInput;

// Specks smaller than `area` go; `keep_de` guards the ones that stand out.
core::Labels specks(core::Labels lbl, const In& in, double area, bool by_colour, double keep_de) {
  // Lengths grow with the factor and areas with its square: at factor 2 the detail area counts
  // four times and the length passed after it is 2.0. Without `by_colour` the picture is passed as
  // null.
  const int f = in.factor;
  return remove_specks(std::move(lbl), in.n_labels, area, by_colour ? &in.rgb : nullptr, in.n_ink,
                       in.opt.detail * f * f, 1.0 * f, keep_de);
}

}  // namespace

// The array size is repeated in the header's declaration, so adding or dropping a pass means
// changing both. With fewer entries than the size, the remaining `run` pointers would be null and
// the runner would call them.
const std::array<CleanupPass, 17> CLEANUP_CHAIN{{
    {"resolve_antialias",
     [](St& s, const In& in) {
       s.lbl = resolve_antialias(std::move(s.lbl), in.rgb, in.n_ink, 2 * in.factor, in.edges);
     }},
    {"edge_regions",
     [](St& s, const In& in) {
       if (!in.opt.edge_regions) return;
       EdgeRegionsResult er = edge_regions(std::move(s.lbl), in.rgb, in.n_ink, in.unit);
       s.lbl = std::move(er.labels);
       s.settled = std::move(er.settled);
     }},
    {"remove_specks",
     [](St& s, const In& in) {
       const int f = in.factor;
       // The cast comes before the multiplications, so the area is formed in 64 bits; a noise of 3
       // at factor 2 gives 12 pixels.
       s.lbl = specks(std::move(s.lbl), in,
                      static_cast<double>(static_cast<long long>(in.opt.noise) * f * f),
                      in.opt.speck_colour, DETAIL_DE);
     }},
    {"unify_lines",
     [](St& s, const In& in) {
       s.lbl = unify_lines(std::move(s.lbl), in.rgb, in.n_ink, in.opt.wisp * in.scale,
                           in.opt.line_merge);
     }},
    {"remove_wisps",
     [](St& s, const In& in) {
       const TraceOptions& o = in.opt;
       // The blend width caps the wisp option at WISP_BLEND before scaling and never drops below
       // 2: a wisp of 3 gives 1.5 * 4 / 1.5 = 4 at scale 4, but 2 at scale 1.
       s.lbl = remove_wisps(
           std::move(s.lbl), in.rgb, in.n_ink,
           {.min_thick = o.wisp * in.scale,
            .max_de = in.merge_de * 0.9,
            .dirt_px = o.dirt * in.scale * in.scale,
            .passes = 3,
            .sliver_de = o.line_merge,
            .blend_thick = std::max(2.0, std::min(o.wisp, WISP_BLEND) * in.scale / 1.5),
            .keep_drawn = o.crisp_edges > 0,
            .unit = in.unit});
     }},
    {"merge_near_inks",
     [](St& s, const In& in) {
       s.lbl = merge_near_inks(std::move(s.lbl), in.rgb, in.n_ink, in.opt.ink_merge);
     }},
    {"split_blend_bands",
     [](St& s, const In& in) {
       s.lbl = split_blend_bands(std::move(s.lbl), in.rgb, in.n_ink, in.opt.blend_band * in.scale);
     }},
    {"merge_flicker",
     [](St& s, const In& in) {
       s.lbl = merge_flicker(std::move(s.lbl), in.rgb, in.n_ink, in.opt.flicker,
                             FLICKER_BAND * in.scale);
     }},
    {"merge_soft_borders",
     [](St& s, const In& in) {
       s.lbl = merge_soft_borders(std::move(s.lbl), in.rgb, in.n_ink, SOFT_MERGE_WINDOW * in.scale,
                                  in.opt.soft_merge, 25.0, SOFT_MERGE_BORDER * in.scale);
     }},
    {"remove_hairlines",
     [](St& s, const In& in) {
       s.lbl = remove_hairlines(std::move(s.lbl), in.rgb, in.n_ink, in.opt.hairline * in.scale);
     }},
    {"remove_halos",
     [](St& s, const In& in) {
       if (in.opt.halos)
         s.lbl = remove_halos(std::move(s.lbl), in.rgb, in.n_ink, in.opt.hairline * in.scale);
     }},
    {"smooth_shading",
     [](St& s, const In& in) {
       const TraceOptions& o = in.opt;
       // When the edge region pass was off, `settled` is still empty and a null pointer is passed
       // in place of the mask.
       s.lbl = smooth_shading(std::move(s.lbl), in.rgb, in.n_ink,
                              {.sigma = o.shade * in.scale,
                               .max_de = in.merge_de,
                               .flat_de = o.shade_flat,
                               .flat_radius = FLAT_RADIUS * in.scale,
                               .crisp_share = o.crisp_edges,
                               .unit = in.unit},
                              s.settled ? &*s.settled : nullptr);
       s.settled.reset();  // nothing later reads it
     }},
    {"even_outlines",
     [](St& s, const In& in) {
       s.lbl = even_outlines(std::move(s.lbl), in.rgb, in.n_ink, in.opt.even_outline * in.scale,
                             EVEN_WINDOW * in.scale, EVEN_BORDER * in.scale);
     }},
    {"join_split_fills",
     [](St& s, const In& in) {
       if (in.opt.split_fills > 0)
         s.lbl = join_split_fills(std::move(s.lbl), in.rgb, in.n_ink, in.opt.split_fills,
                                  1.5 * in.factor * in.opt.source_scale);
     }},
    {"join_dot_inks",
     [](St& s, const In& in) {
       if (in.opt.split_fills > 0)
         s.lbl = join_dot_inks(std::move(s.lbl), in.rgb, in.n_ink, SMALL_FILL * in.unit * in.unit);
     }},
    {"remove_dust",
     [](St& s, const In& in) {
       // Written as a negated test so that a NaN dust also skips the pass.
       if (!(in.opt.dust > 0)) return;
       // The scaled area is cut to whole pixels: a dust of 0.5 at scale 3 gives 4.5, hence 4.
       s.lbl = specks(std::move(s.lbl), in,
                      static_cast<double>(static_cast<long long>(in.opt.dust * in.scale * in.scale)),
                      true, DUST_DE);
     }},
    {"smooth_labels",
     [](St& s, const In& in) {
       if (in.opt.engine_kind() == Engine::potrace)
         s.lbl = smooth_labels(std::move(s.lbl), in.n_labels, in.opt.smoothing * in.scale);
     }},
}};

core::Labels run_cleanup_chain(core::Labels lbl, const ChainInput& in) {
  ChainState st{std::move(lbl), std::nullopt};
  for (const CleanupPass& pass : CLEANUP_CHAIN) pass.run(st, in);
  // A member of a local is not moved implicitly on return, so without the move the whole image
  // would be copied.
  return std::move(st.lbl);
}

}  // namespace vexel_svg::tracer
