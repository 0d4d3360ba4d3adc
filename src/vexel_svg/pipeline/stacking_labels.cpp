// The stacking labels: which region is painted last at every pixel, and from them what the
// regions above one region cover, for primitive snapping, hidden outlines and stroke lines.
#include <algorithm>
#include <utility>

#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "vexel_svg/repair/repair.hpp"

namespace vexel_svg::tracer::pipeline_detail {
namespace {

// Pixels of one band of rows of the regions-above mask and of its erosions.
constexpr long long LATER_BAND_CELLS = 1 << 18;

}  // namespace

std::optional<core::Labels> stacking_labels(const Prepared& pr, const RegionStage& rs) {
  const TraceOptions& opt = *pr.opt;
  const std::vector<Region>& regions = rs.regions;
  if (!(opt.primitives || opt.hidden_edges || opt.strokes) || rs.rid ||
      opt.engine_kind() != Engine::contour || regions.empty())
    return std::nullopt;
  core::Labels top(pr.h, pr.w, 1, -1);
  // Every row is painted by the regions in their order, the later over the earlier, whatever
  // the other rows hold: bands of rows go side by side.
  core::parallel_rows(pr.h, static_cast<long long>(pr.h) * pr.w, 1 << 18, [&](int y0, int y1) {
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
      const Region& r = regions[i];
      const int ya = std::max(y0, r.sl.y0), yb = std::min(y1, r.sl.y1);
      for (int y = ya; y < yb; ++y) {
        const uint8_t* f = r.filled.row(y - r.sl.y0);
        int32_t* t = top.row(y) + r.sl.x0;
        for (int x = 0; x < r.sl.width(); ++x)
          if (f[x]) t[x] = i;
      }
    }
  });
  return top;
}

core::Mask later_than(const core::Labels& top, const core::Box& sl, int ri) {
  const int h = sl.height(), w = sl.width();
  core::Mask m(h, w, 1, core::no_fill);
  // Each row is written from its own row of labels: bands of rows go side by side (on the
  // threads the other regions leave, when called while tracing one).
  core::parallel_rows(h, static_cast<long long>(h) * w, LATER_BAND_CELLS, [&](int y0, int y1) {
    // Copies, which the byte stores below cannot alias, so that the rows' loop is vectorised.
    const int n = w, above = ri;
    for (int y = y0; y < y1; ++y) {
      const int32_t* t = top.row(sl.y0 + y) + sl.x0;
      uint8_t* o = m.row(y);
      for (int x = 0; x < n; ++x) o[x] = t[x] > above ? 1 : 0;
    }
  });
  return m;
}

// One capped step count to the nearest unset pixel gives both erosions.
std::pair<core::Mask, core::Mask> cross_erosions(const core::Mask& later, int reach) {
  if (reach < 1 || reach > 250)
    return {core::binary_erosion(later, core::cross(), 1, 1),
            core::binary_erosion(later, core::cross(), reach, 1)};
  const core::Mask d = repair::city_steps(later, false, false, reach + 1);
  const int h = later.height(), w = later.width();
  core::Mask deep(h, w, 1, core::no_fill), hidden(h, w, 1, core::no_fill);
  core::parallel_rows(h, static_cast<long long>(h) * w, LATER_BAND_CELLS, [&](int y0, int y1) {
    // Copies, which the byte stores below cannot alias, so that the rows' loop is vectorised.
    const int n = w, far = reach;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* o = d.row(y);
      uint8_t* dp = deep.row(y);
      uint8_t* hp = hidden.row(y);
      for (int x = 0; x < n; ++x) {
        dp[x] = o[x] > 1 ? 1 : 0;
        hp[x] = o[x] > far ? 1 : 0;
      }
    }
  });
  return {std::move(deep), std::move(hidden)};
}

}  // namespace vexel_svg::tracer::pipeline_detail
