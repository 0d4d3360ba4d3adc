#include "vexel_svg/tracer/cleanup_shading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/filters.hpp"
#include "vexel_svg/tracer/detail/window.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/tracer/cleanup_drawn.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

core::Grid<float> indicator(const core::Mask& m) {
  core::Grid<float> g(m.height(), m.width());
  for (std::size_t p = 0; p < m.size(); ++p) g[p] = m[p] ? 1.0f : 0.0f;
  return g;
}

// Every pixel of `where` takes ink i where the blurred indicator of i is at least that of j.
void vote(core::Labels& voted, const core::Mask& where, const core::Mask& mi, const core::Mask& mj,
          double sigma, int i, int j) {
  const core::Grid<float> a = core::gaussian_filter(indicator(mi), sigma, core::Border::Nearest);
  const core::Grid<float> b = core::gaussian_filter(indicator(mj), sigma, core::Border::Nearest);
  for (std::size_t p = 0; p < voted.size(); ++p)
    if (where[p]) voted[p] = a[p] >= b[p] ? i : j;
}

}  // namespace

core::Labels smooth_shading(core::Labels lbl, const core::Image& rgb, int n_ink, double sigma,
                            double max_de, double flat_de, double flat_radius, double crisp_share,
                            double unit, const core::Mask* fixed) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(sigma > 0.05) || n_ink < 2 || !(max_de > 0.0)) return lbl;
  check_picture(lbl, rgb, "smooth_shading");
  if (fixed != nullptr) check_mask(lbl, *fixed, "smooth_shading");
  const int H = lbl.height(), W = lbl.width();

  // Ink colours and boxes at entry; an ink without pixels takes no part.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<std::array<double, 3>> lab(n_ink, {nan, nan, nan});
  for (int k = 0; k < n_ink; ++k)
    if (st.cnt[k] > 0) {
      const auto l = lab_of_mean(st.mean[k]);
      lab[k] = {l[0], l[1], l[2]};
    }
  const int pad = core::to_int(std::ceil(3.0 * sigma)) + 1;

  std::optional<core::Mask> flat;
  if (flat_de > max_de && flat_radius > 0.0) {
    const int size = 2 * core::to_int(std::ceil(flat_radius)) + 1;
    // The window is cut at the picture's edge.
    const core::Grid<float> range = detail::local_range(rgb, size);
    flat = core::Mask(H, W, 1, 0);
    for (std::size_t p = 0; p < range.size(); ++p)
      (*flat)[p] = range[p] < static_cast<float>(FLAT_RANGE) ? 1 : 0;
  }
  const bool use_fixed = fixed != nullptr;
  const double share = crisp_share > 0.0 ? DRAWN_SHARE_STRICT : DRAWN_SHARE;
  const core::Mask e8 = eight();

  for (int i = 0; i < n_ink; ++i) {
    if (st.cnt[i] == 0 || std::isnan(lab[i][0])) continue;
    for (int j = i + 1; j < n_ink; ++j) {
      if (st.cnt[j] == 0 || std::isnan(lab[j][0])) continue;
      const double de = lab_distance(lab[i], lab[j]);
      if (de >= max_de && (!flat || de >= flat_de)) continue;
      const bool only_flat = de >= max_de;
      const Box& bi = st.box[i];
      const Box& bj = st.box[j];
      const Box box = grown(Box{std::min(bi.y0, bj.y0), std::min(bi.x0, bj.x0),
                                std::max(bi.y1, bj.y1), std::max(bi.x1, bj.x1)},
                            pad, H, W);
      const core::Labels sub = crop(lbl, box);
      const core::Mask mi = equal_mask(sub, i), mj = equal_mask(sub, j);
      if (!any(mi) || !any(mj)) continue;
      const core::Mask touch = dilate(mi, e8);
      int64_t border = 0;
      for (std::size_t p = 0; p < touch.size(); ++p) border += (touch[p] && mj[p]) ? 1 : 0;
      if (border < 32) continue;
      core::Mask both(sub.height(), sub.width(), 1, 0);
      for (std::size_t p = 0; p < both.size(); ++p) both[p] = (mi[p] || mj[p]) ? 1 : 0;
      if (only_flat) {
        for (int y = 0; y < box.height(); ++y)
          for (int x = 0; x < box.width(); ++x)
            if (!(*flat)(box.y0 + y, box.x0 + x)) both(y, x) = 0;
        if (!any(both)) continue;
      }
      core::Labels voted = sub;
      vote(voted, both, mi, mj, sigma, i, j);
      if (use_fixed) {
        core::Mask fx(sub.height(), sub.width(), 1, 0);
        for (int y = 0; y < box.height(); ++y)
          for (int x = 0; x < box.width(); ++x)
            fx(y, x) = (both(y, x) && (*fixed)(box.y0 + y, box.x0 + x)) ? 1 : 0;
        if (any(fx)) vote(voted, fx, mi, mj, FIXED_SIGMA * std::max(1.0, unit), i, j);
      }
      _keep_drawn(voted, sub, crop(rgb, box), {i, j}, {mi, mj}, de, sigma, share);
      for (int y = 0; y < box.height(); ++y)
        std::copy(voted.row(y), voted.row(y) + box.width(), lbl.row(box.y0 + y) + box.x0);
    }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
