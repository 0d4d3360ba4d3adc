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

// Pixel counts of a mask over any rectangle, from one table of running sums.
class RectCount {
 public:
  explicit RectCount(const core::Mask& m) : w_(m.width() + 1), s_((m.height() + 1) * w_, 0) {
    for (int y = 0; y < m.height(); ++y) {
      const uint8_t* row = m.row(y);
      int32_t run = 0;
      for (int x = 0; x < m.width(); ++x) {
        run += row[x] ? 1 : 0;
        s_[(y + 1) * w_ + x + 1] = s_[y * w_ + x + 1] + run;
      }
    }
  }
  bool any(const Box& b) const {
    return s_[b.y1 * w_ + b.x1] - s_[b.y0 * w_ + b.x1] - s_[b.y1 * w_ + b.x0] +
               s_[b.y0 * w_ + b.x0] >
           0;
  }

 private:
  int w_;
  std::vector<int32_t> s_;
};

// The 0/1 indicator of `m` over the window `b`.
core::Grid<float> indicator(const core::Mask& m, const Box& b) {
  core::Grid<float> g(b.height(), b.width());
  for (int y = 0; y < b.height(); ++y) {
    const uint8_t* src = m.row(b.y0 + y) + b.x0;
    float* dst = g.row(y);
    for (int x = 0; x < b.width(); ++x) dst[x] = src[x] ? 1.0f : 0.0f;
  }
  return g;
}

// Every pixel of `where` (a subset of mi | mj) takes ink i where the blurred indicator of i is at
// least that of j, both blurred over the whole window with the nearest border.
// The blur is only computed where it can decide something: a pixel whose kernel support (the
// window within r = gaussian_radius(sigma) of it, the border repeating the window's edge) holds
// no pixel of j has b = 0 exactly and takes i; one whose support holds no pixel of i has a = 0
// exactly and b > 0 (it is itself a pixel of j) and takes j. Elsewhere the blur runs on the tile
// grown by r and cut at the window's edge; each blurred value is the same sum of the same
// inputs in the same order as over the whole window, so the vote is exactly the same.
void vote(core::Labels& voted, const core::Mask& where, const core::Mask& mi, const core::Mask& mj,
          const RectCount& ci, const RectCount& cj, double sigma, int i, int j) {
  const int H = voted.height(), W = voted.width();
  const int r = core::gaussian_radius(sigma);
  const Box whole{0, 0, H, W};
  // Tiles of side 4 r keep the grown tile near twice the tile's area.
  const int tile_side = std::max(32, 4 * r);
  // The tiles whose support holds both inks; the others are settled on the spot.
  std::vector<Box> tiles;
  int64_t blurred_area = 0;
  for (int ty = 0; ty < H; ty += tile_side)
    for (int tx = 0; tx < W; tx += tile_side) {
      const Box tile{ty, tx, std::min(H, ty + tile_side), std::min(W, tx + tile_side)};
      const Box g = grown(tile, r, H, W);
      const bool has_i = ci.any(g), has_j = cj.any(g);
      if (!has_i && !has_j) continue;
      if (!has_i || !has_j) {
        const int k = has_j ? j : i;
        for (int y = tile.y0; y < tile.y1; ++y)
          for (int x = tile.x0; x < tile.x1; ++x)
            if (where(y, x)) voted(y, x) = k;
        continue;
      }
      tiles.push_back(tile);
      blurred_area += static_cast<int64_t>(g.height()) * g.width();
    }
  // When the grown tiles cover most of the window, one blur of the window is cheaper (it
  // settles the other tiles the same way).
  if (blurred_area >= static_cast<int64_t>(H) * W * 3 / 4) tiles.assign(1, whole);
  for (const Box& tile : tiles) {
    const Box g = grown(tile, r, H, W);
    const core::Grid<float> a =
        core::gaussian_filter(indicator(mi, g), sigma, core::Border::Nearest);
    const core::Grid<float> b =
        core::gaussian_filter(indicator(mj, g), sigma, core::Border::Nearest);
    for (int y = tile.y0; y < tile.y1; ++y)
      for (int x = tile.x0; x < tile.x1; ++x)
        if (where(y, x)) {
          const int gy = y - g.y0, gx = x - g.x0;
          voted(y, x) = a(gy, gx) >= b(gy, gx) ? i : j;
        }
  }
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
      const RectCount ci(mi), cj(mj);
      vote(voted, both, mi, mj, ci, cj, sigma, i, j);
      if (use_fixed) {
        core::Mask fx(sub.height(), sub.width(), 1, 0);
        for (int y = 0; y < box.height(); ++y)
          for (int x = 0; x < box.width(); ++x)
            fx(y, x) = (both(y, x) && (*fixed)(box.y0 + y, box.x0 + x)) ? 1 : 0;
        if (any(fx)) vote(voted, fx, mi, mj, ci, cj, FIXED_SIGMA * std::max(1.0, unit), i, j);
      }
      _keep_drawn(voted, sub, crop(rgb, box), {i, j}, {mi, mj}, de, sigma, share);
      for (int y = 0; y < box.height(); ++y)
        std::copy(voted.row(y), voted.row(y) + box.width(), lbl.row(box.y0 + y) + box.x0);
    }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
