// Stroke lines: regions that are lines of one even width become stroked centre lines directly
// above their fills, or in their place when the stroke and later shapes cover the fill.
#include <algorithm>
#include <set>

#include "core/edt.hpp"
#include "core/morphology.hpp"
#include "core/stats.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

namespace vexel_svg::tracer::pipeline_detail {
namespace {

bool any_set(const core::Mask& m) {
  return std::any_of(m.vec().begin(), m.vec().end(), [](uint8_t v) { return v != 0; });
}

}  // namespace

// Works region by region on the crop of its box and only records the results by shape index; the
// list is rebuilt after the loop, so the indices in shape_of hold throughout it.
void stroke_lines(const std::vector<Region>& regions, const core::Labels& top,
                  TracedShapes& traced, double unit, double k_coord) {
  std::vector<SvgShape>& shapes = traced.shapes;
  const std::map<int, std::size_t>& shape_of = traced.shape_of;
  std::set<std::size_t> gone;
  std::map<std::size_t, SvgShape> lines;
  const double limit = strokes_max_half(unit);
  for (int ri = 0; ri < static_cast<int>(regions.size()); ++ri) {
    auto so = shape_of.find(ri);
    if (so == shape_of.end()) continue;
    const Region& reg = regions[ri];
    const core::Box& sl = reg.sl;
    const int bh = sl.height(), bw = sl.width();
    const core::Labels t = cleanup_detail::crop(top, sl);
    core::Mask vis(bh, bw), others(bh, bw), hidden(bh, bw);
    long long n_vis = 0;
    for (std::size_t i = 0; i < vis.size(); ++i) {
      // The three masks are split by label: the region's own visible pixels, those showing a lower
      // region or none (-1), and those painted over by a later region.
      vis[i] = (reg.filled[i] && t[i] == ri) ? 1 : 0;
      others[i] = t[i] < ri ? 1 : 0;
      hidden[i] = t[i] > ri ? 1 : 0;
      n_vis += vis[i];
    }
    if (n_vis < 50) continue;
    // The empty one-pixel rim makes the box edge count as outside, so a line touching it isn't
    // measured as thicker than it is.
    core::Mask padded(bh + 2, bw + 2);
    for (int y = 0; y < bh; ++y) std::copy(vis.row(y), vis.row(y) + bw, padded.row(y + 1) + 1);
    const core::Grid<double> dv = core::edt_distance(padded);
    std::vector<double> vals;
    for (std::size_t i = 0; i < dv.size(); ++i)
      if (dv[i] > 0) vals.push_back(dv[i]);
    // The 99th percentile instead of the maximum lets a few deep pixels, as at a junction, pass
    // without ruling out the region.
    if (core::percentile(vals, 99) > limit) continue;
    const auto found = strokes::as_stroke(vis, others, unit, hidden,
                                          [](const std::vector<core::Subpath>& sub,
                                             const core::Mask& later, double u) {
                                            return primitives::snap_primitives(sub, later, u);
                                          });
    if (!found) continue;
    // The seam widens the stroke that is drawn, and the coverage test below uses that same widened
    // width.
    const double width = found->width + strokes::STROKE_SEAM * unit;
    const core::Mask band = strokes::_draw_stroke(found->paths, width, bh, bw);
    core::Mask rest(bh, bw);
    for (std::size_t i = 0; i < rest.size(); ++i)
      rest[i] = (reg.filled[i] && !(hidden[i] || band[i])) ? 1 : 0;
    // What neither the stroke nor later shapes cover may be a thin sliver: a pixel survives the
    // erosion only if its four neighbours are set too, so a rim two pixels wide vanishes, while a
    // 3 x 3 block keeps the fill.
    if (!any_set(core::binary_erosion(rest, core::cross(), 1, 0))) gone.insert(so->second);
    // The recogniser puts pixel centres on whole coordinates, the fills put pixel corners
    // there: half a pixel brings the centre lines into the fills' frame.
    std::vector<core::Subpath> mapped =
        _shift_scale(found->paths, sl.x0 + 0.5, sl.y0 + 0.5, k_coord);
    lines.emplace(so->second, SvgShape(shapes[so->second].fill, std::move(mapped),
                                       width * k_coord));
  }
  std::vector<SvgShape> stacked;
  // Each line takes the stacking place of its fill: A, B, C with a line for B becomes A, B, line,
  // C, or A, line, C when B is gone.
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (!gone.count(i)) stacked.push_back(std::move(shapes[i]));
    auto it = lines.find(i);
    if (it != lines.end()) stacked.push_back(std::move(it->second));
  }
  shapes = std::move(stacked);
}

}  // namespace vexel_svg::tracer::pipeline_detail
