/*
 * Gives each pixel of a thin band, whose colour lies on the ramp between the two inks beside it,
 * to one of those inks. Candidate pixels are found once from the input labels, but a band's ring,
 * distances and ink colours are read from the labels as earlier bands left them, so the order of
 * inks and components can change the result. Each band goes through tests on size, ring, thickness
 * and colour in turn, and the first one it fails leaves it as it was.
 */
#include "vexel_svg/tracer/cleanup_blend.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/edt.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_kit2.hpp"
#include "vexel_svg/tracer/lab.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

using Lab = std::array<double, 3>;

double dot(const Lab& a, const Lab& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance of every pixel of a window to the nearest pixel of the window holding `ink`.
core::Grid<double> distance_to(const core::Labels& lbl, const Box& box, int ink) {
  // The ink's pixels are the zeros that the transform measures to. Ink outside the window is not
  // seen, so the window must hold some of it.
  core::Mask other(box.height(), box.width(), 1, 0);
  for (int y = 0; y < box.height(); ++y)
    for (int x = 0; x < box.width(); ++x) other(y, x) = lbl(box.y0 + y, box.x0 + x) != ink;
  return core::edt_distance(other);
}

// Mean of the values whose flag equals `want`. An empty choice would divide zero by zero, so the
// caller first makes sure that both sides have pixels.
double mean_of(const std::vector<double>& v, const std::vector<uint8_t>& sel, bool want) {
  double s = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.size(); ++i)
    if ((sel[i] != 0) == want) {
      s += v[i];
      ++n;
    }
  return s / static_cast<double>(n);
}

}  // namespace

core::Labels split_blend_bands(core::Labels lbl, const core::Image& rgb, int n_ink,
                               double max_thick, double blend_de) {
  // The negated comparison also turns away a NaN thickness.
  if (!(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "split_blend_bands");
  const int H = lbl.height(), W = lbl.width();
  const double r = std::max(1.0, max_thick / 2.0);
  const int span = core::to_int(std::ceil(r));

  // Thin pixels, once, from the input labels: far from every pixel deep inside an area.
  core::Mask inside(H, W, 1, 1);
  for_each_neighbour_pair(H, W, [&](std::size_t p, std::size_t q) {
    if (lbl[p] != lbl[q]) inside[p] = inside[q] = 0;
  });
  const core::Grid<double> to_border = core::edt_distance(inside);
  core::Mask not_core(H, W, 1, 0);
  // With max_thick 4, r is 2: a stripe 4 pixels wide has border distances 0, 1, 1, 0, none above
  // 1.5, so it has no core and is loose throughout. A stripe 5 wide reaches 2 in its middle, and
  // its edges lie 2 from that core, which is not more than r, so none of it is loose.
  for (std::size_t p = 0; p < not_core.size(); ++p) not_core[p] = !(to_border[p] > r - 0.5);
  const core::Grid<double> to_core = core::edt_distance(not_core);
  // Starts inverted, so the first loose pixel sets all four sides and a picture without any leaves
  // it empty.
  Box area{H, W, 0, 0};
  core::Mask loose_all(H, W, 1, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (to_core(y, x) > r) {
        loose_all(y, x) = 1;
        area = Box{std::min(area.y0, y), std::min(area.x0, x), std::max(area.y1, y + 1),
                   std::max(area.x1, x + 1)};
      }
  if (area.empty()) return lbl;

  ForgetfulInkLab ink_lab(lbl, rgb, n_ink);
  std::vector<int64_t> cnt(n_ink);
  // The loose pixels stay fixed but their ink is read afresh, so pixels handed to a higher ink are
  // weighed again when its turn comes.
  for (int k = 0; k < n_ink; ++k) {
    core::Mask loose(area.height(), area.width(), 1, 0);
    for (int y = 0; y < area.height(); ++y)
      for (int x = 0; x < area.width(); ++x)
        loose(y, x) = loose_all(area.y0 + y, area.x0 + x) && lbl(area.y0 + y, area.x0 + x) == k;
    if (!any(loose)) continue;
    const Components cc = label8(loose);
    for (int i = 1; i <= cc.n; ++i) {
      const Box& cb = cc.boxes[i];
      // Component boxes count from the corner of `area`; `pic` and `box` count from the picture's.
      // The margin gives the ring and the side inks room in the window.
      const Box pic{cb.y0 + area.y0, cb.x0 + area.x0, cb.y1 + area.y0, cb.x1 + area.x0};
      const Box box = grown(pic, span + 1, H, W);
      core::Mask own(box.height(), box.width(), 1, 0);
      for (int y = cb.y0; y < cb.y1; ++y)
        for (int x = cb.x0; x < cb.x1; ++x)
          if (cc.labels(y, x) == i) own(y + area.y0 - box.y0, x + area.x0 - box.x0) = 1;
      if (count(own) < BAND_MIN_PX) continue;

      // The ring's inks, as the labels stand now.
      const core::Mask ring = ring_of(own);
      std::fill(cnt.begin(), cnt.end(), 0);
      bool untraced = false;
      int64_t total = 0;
      for (int y = 0; y < box.height() && !untraced; ++y)
        for (int x = 0; x < box.width(); ++x) {
          if (!ring(y, x)) continue;
          const int v = lbl(box.y0 + y, box.x0 + x);
          // One untraced pixel on the ring rules out the whole band; the flag also ends the outer
          // loop, which the break alone would not.
          if (v < 0 || v >= n_ink) {
            untraced = true;
            break;
          }
          ++cnt[v];
          ++total;
        }
      if (untraced) continue;
      // A large share of its own ink on the ring means the piece is attached to a thicker part of
      // that ink rather than lying between two others.
      if (static_cast<double>(cnt[k]) > BAND_OWN * static_cast<double>(total)) continue;
      // Cleared so that the shares below are taken over the other inks only.
      cnt[k] = 0;
      int64_t rest_n = 0;
      for (int64_t c : cnt) rest_n += c;
      if (rest_n <= 0) continue;
      if (thickness(own) > max_thick) continue;
      const std::vector<int> order = rank_by_count(cnt);
      const int a = order[0], b = order[1];
      const double rs = static_cast<double>(rest_n);
      if (static_cast<double>(cnt[b]) < BAND_SIDES * rs ||
          static_cast<double>(cnt[a] + cnt[b]) < (1.0 - BAND_OTHERS) * rs)
        continue;

      // The band's colours along the ramp from a to b.
      const Lab pa = ink_lab(a), pb = ink_lab(b);
      const Lab v{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
      const double vv = dot(v, v);
      // Sides of nearly the same colour span no ramp, and vv is a divisor below.
      if (vv < 1e-6) continue;
      std::vector<Lab> px;
      std::vector<std::size_t> at;  // window positions of the band's pixels, row-major
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x) {
          if (!own(y, x)) continue;
          const std::size_t p = static_cast<std::size_t>(box.y0 + y) * W + (box.x0 + x);
          const auto l = srgb_to_lab(rgb[p * 3], rgb[p * 3 + 1], rgb[p * 3 + 2]);
          px.push_back({l[0], l[1], l[2]});
          at.push_back(static_cast<std::size_t>(y) * box.width() + x);
        }
      const std::size_t n = px.size();
      Lab mine{0.0, 0.0, 0.0};
      for (const Lab& q : px)
        for (int c = 0; c < 3; ++c) mine[c] += q[c];
      for (auto& m : mine) m /= static_cast<double>(n);
      const Lab rel{mine[0] - pa[0], mine[1] - pa[1], mine[2] - pa[2]};
      // Projection of the band's mean onto the line from a to b, 0 at a and 1 at b. With lightness
      // 20 and 80 and a band mean of 50, it is 30 * 60 / 3600 = 0.5; whatever the mean is off that
      // line is held against blend_de.
      const double t = dot(rel, v) / vv;
      if (!(t >= BAND_T.first && t <= BAND_T.second)) continue;
      const Lab on{pa[0] + t * v[0], pa[1] + t * v[1], pa[2] + t * v[2]};
      if (lab_distance(mine, on) > blend_de) continue;
      std::vector<double> tp(n);
      for (std::size_t j = 0; j < n; ++j) {
        const Lab d{px[j][0] - pa[0], px[j][1] - pa[1], px[j][2] - pa[2]};
        tp[j] = dot(d, v) / vv;
      }

      // Position across the band: 0 beside a, 1 beside b.
      const core::Grid<double> da = distance_to(lbl, box, a), db = distance_to(lbl, box, b);
      std::vector<double> u(n);
      std::vector<uint8_t> beside_b(n);
      bool has_a = false, has_b = false;
      for (std::size_t j = 0; j < n; ++j) {
        // A band 4 pixels wide has distances 1 to 4 from a and 4 to 1 from b, giving 0.2, 0.4, 0.6
        // and 0.8.
        u[j] = da[at[j]] / std::max(da[at[j]] + db[at[j]], 1e-9);
        beside_b[j] = u[j] >= 0.5;
        has_a = has_a || !beside_b[j];
        has_b = has_b || beside_b[j];
      }
      if (!has_a || !has_b) continue;
      if (mean_of(tp, beside_b, true) - mean_of(tp, beside_b, false) < BAND_RAMP) continue;
      // A correlation needs spread in both series; constant ones would divide by zero.
      if (core::pstdev(u) < 1e-9 || core::pstdev(tp) < 1e-9) continue;
      if (!(core::pearson(u, tp) >= BAND_CORR)) continue;
      std::size_t nearer_a = 0;
      for (double q : tp) nearer_a += q < 0.5 ? 1 : 0;
      // The colours decide how much of the band a gets, the position decides which pixels. With
      // ramp values 0.1, 0.3, 0.4, 0.9 at positions 0.2, 0.4, 0.6, 0.8, the share is 0.75, so the
      // first three go to a and the last to b.
      const double share_a = static_cast<double>(nearer_a) / static_cast<double>(n);

      for (std::size_t j = 0; j < n; ++j) {
        const int y = static_cast<int>(at[j] / box.width()), x = static_cast<int>(at[j] % box.width());
        lbl(box.y0 + y, box.x0 + x) = u[j] < share_a ? a : b;
      }
      // The band's own ink keeps its cached colour although it lost these pixels.
      ink_lab.forget(a);
      // Both inks may have gained pixels, so their mean colours must be worked out anew before the
      // next band reads them.
      ink_lab.forget(b);
    }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
