// Shared-border mode: the borders between regions are traced once, for both sides at once, so
// neighbouring shapes meet without a gap or an overlap.
#include <algorithm>

#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace vexel_svg::tracer::pipeline_detail {

std::vector<SvgShape> trace_shared_borders(const Prepared& pr, const RegionStage& rs,
                                           double k_coord) {
  const TraceOptions& opt = *pr.opt;
  const abut::AbutParams params = abut::abut_params(opt, pr.factor, pr.scale);
  abut::RingMap rings;
  if (opt.curve_fit_kind() == CurveFit::keys) {
    core::Grid<double> region_rgb(static_cast<int>(rs.abut_rgb.size()), 3);
    for (std::size_t i = 0; i < rs.abut_rgb.size(); ++i)
      for (int c = 0; c < 3; ++c) region_rgb(static_cast<int>(i), c) = rs.abut_rgb[i][c];
    rings = abut::abut_regions(*rs.rid, params, 0.0, &pr.rgb, &region_rgb);
  } else {
    rings = abut::abut_regions(*rs.rid, params, opt.straighten * pr.scale);
  }
  std::stable_sort(rings.begin(), rings.end(), [&](const auto& a, const auto& b) {
    return rs.abut_area[a.first] > rs.abut_area[b.first];
  });
  std::vector<SvgShape> shapes;
  for (const auto& [r, subs] : rings)
    shapes.emplace_back(hex_colour(rs.abut_rgb[r]), _shift_scale(subs, 0, 0, k_coord));
  return shapes;
}

}  // namespace vexel_svg::tracer::pipeline_detail
