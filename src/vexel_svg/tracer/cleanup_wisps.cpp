/*
 * Hands thin threads and small islands of one ink to a neighbouring ink whose colour fits. Each
 * pass opens every ink's mask with a disk to part its body from its thin pixels, groups the thin
 * pixels and dirt-sized islands into components, and judges each by thickness, surroundings and
 * colour. A component goes to the closest-coloured ink with body nearby, or, failing that, to the
 * nearer end of a blend of two such inks. Passes repeat until nothing moves, no thin pixel is left
 * or the pass count runs out.
 */
#include "vexel_svg/tracer/cleanup_wisps.hpp"

#include <algorithm>

#include "core/morphology.hpp"
#include "vexel_svg/tracer/cleanup_drawn.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_masks.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels remove_wisps(core::Labels lbl, const core::Image& rgb, int n_labels, double min_thick,
                          double max_de, double dirt_px, int passes, double sliver_de,
                          std::optional<double> blend_thick_opt, bool keep_drawn, double unit) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(min_thick > 0.0) || n_labels < 2 || !(max_de > 0.0)) return lbl;
  check_picture(lbl, rgb, "remove_wisps");

  // With min_thick 3, r is 1.5, the default blend_thick is max(2, 2) = 2 and tail_area is 4 * 4 *
  // 4 = 64 pixels.
  const double r = std::max(1.0, min_thick / 2.0);
  const double blend_thick = blend_thick_opt.value_or(std::max(2.0, min_thick / 1.5));
  const double tail_area = 4.0 * (2.0 * r + 1.0) * (2.0 * r + 1.0);
  const core::Mask dk = core::disk(r);
  const int H = lbl.height(), W = lbl.width();
  // Ink colours on first need, from the live label image.
  InkLab ink_lab(lbl, rgb, n_labels);
  const InkLabFn ink_fn = [&ink_lab](int j) { return ink_lab(j); };
  // Openings outlive a pass, so only inks that lost or gained pixels are opened again.
  std::vector<std::optional<core::Mask>> solids(n_labels);

  for (int pass = 0; pass < std::max(1, passes); ++pass) {
    // Ink indices can exceed 16 bits in principle, so the body map is 32-bit.
    core::Labels body(H, W, 1, -1);
    core::Mask thin_all(H, W, 1, 0);
    const std::vector<Box> live_box = label_boxes(lbl, n_labels);
    for (int k = 0; k < n_labels; ++k) {
      // Outside the ink's box both the ink and its opening are empty.
      const Box& b = live_box[k];
      if (b.empty()) continue;
      const core::Mask mk = equal_mask(lbl, k);
      if (!solids[k]) solids[k] = _open(mk, dk);
      const core::Mask& sk = *solids[k];
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
          const std::size_t p = static_cast<std::size_t>(y) * W + x;
          if (sk[p]) body[p] = k;
          if (mk[p] && !sk[p]) thin_all[p] = 1;
        }
    }
    if (!any(thin_all)) return lbl;

    // Components and rings are read from this snapshot while moves go to lbl; otherwise a piece
    // moved for one ink would reshape the components of an ink handled later in the pass.
    const core::Labels before = lbl;
    const std::vector<Box> ink_box = label_boxes(before, n_labels);
    bool moved = false;
    for (int k = 0; k < n_labels; ++k) {
      // The ink's pixels on the box around them (grown by the one pixel every component box
      // below grows by): its components there are the whole picture's, in the same order.
      if (ink_box[k].empty()) continue;
      const Box eb = grown(ink_box[k], 1, H, W);
      const int eh = eb.height(), ew = eb.width();
      core::Mask mk(eh, ew, 1, 0), loose(eh, ew, 1, 0), islands(eh, ew, 1, 0);
      for (int y = 0; y < eh; ++y)
        for (int x = 0; x < ew; ++x) {
          const std::size_t p = static_cast<std::size_t>(y) * ew + x;
          mk[p] = before(eb.y0 + y, eb.x0 + x) == k ? 1 : 0;
          loose[p] = (thin_all(eb.y0 + y, eb.x0 + x) && mk[p]) ? 1 : 0;
        }
      if (dirt_px > 0.0) {
        // An island is a complete component of the ink, so its thick pixels become loose too. A
        // small blob that hangs on more of the ink is counted with it and is no island.
        const Components ck = label8(mk);
        for (std::size_t p = 0; p < mk.size(); ++p)
          if (ck.labels[p] && static_cast<double>(ck.counts[ck.labels[p]]) <= dirt_px)
            islands[p] = loose[p] = 1;
      }
      if (!any(loose)) continue;
      const Components cc = label8(loose);
      for (int i = 1; i <= cc.n; ++i) {
        const Box& cb = cc.boxes[i];
        const Box box = grown(Box{cb.y0 + eb.y0, cb.x0 + eb.x0, cb.y1 + eb.y0, cb.x1 + eb.x0}, 1, H, W);
        core::Mask own(box.height(), box.width(), 1, 0);
        // Touching loose pixels lie in one component of the ink, so they are all island or none,
        // and one pixel outside the islands clears whole.
        bool whole = true, body_k = false;
        int64_t n_own = 0;
        for (int y = 0; y < box.height(); ++y)
          for (int x = 0; x < box.width(); ++x) {
            const int gy = box.y0 + y, gx = box.x0 + x;
            if (body(gy, gx) == k) body_k = true;
            // The component's box grown by one pixel stays within eb, which was grown by the same
            // pixel, so the shifted indices are in range.
            if (cc.labels(gy - eb.y0, gx - eb.x0) != i) continue;
            own(y, x) = 1;
            ++n_own;
            if (!islands(gy - eb.y0, gx - eb.x0)) whole = false;
          }
        // A short tail of the ink's own body is part of its outline.
        if (!whole && body_k && static_cast<double>(n_own) < tail_area) continue;
        const double thick = thickness(own);
        // Islands go on at any thickness; other pieces must be thin.
        if (thick > min_thick && !whole) continue;

        const core::Mask ring = ring_of(own);
        std::vector<int32_t> along;
        std::vector<int> seen;
        for (int y = 0; y < box.height(); ++y)
          for (int x = 0; x < box.width(); ++x)
            if (ring(y, x)) along.push_back(before(box.y0 + y, box.x0 + x));
        {
          std::vector<int32_t> labels = along;
          std::sort(labels.begin(), labels.end());
          labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
          for (int32_t v : labels) {
            if (v == k || v < 0 || v >= n_labels) continue;
            // Only an ink with body pixels in the box may receive the piece, or one wisp could be
            // merged into another. If no neighbour qualifies, the piece stays for this pass.
            bool has_body = false;
            for (int y = box.y0; y < box.y1 && !has_body; ++y)
              for (int x = box.x0; x < box.x1; ++x)
                if (body(y, x) == v) {
                  has_body = true;
                  break;
                }
            if (has_body) seen.push_back(v);
          }
        }
        if (seen.empty()) continue;

        const auto mine = mean_lab(rgb, own, box.y0, box.x0);
        double best = 0.0;
        int target = -1;
        for (int j : seen) {
          const double d = lab_distance(mine, ink_lab(j));
          // seen is sorted, so equal distances keep the lowest label.
          if (target < 0 || d < best) best = d, target = j;
        }

        double limit = max_de;
        // A thin piece bordered mostly by the target, with a strongly different ink also on its
        // ring, gets the wider limit sliver_de. The different ink needs no body here.
        if (sliver_de > max_de && thick <= min_thick) {
          const auto on_target = std::count(along.begin(), along.end(), target);
          if (static_cast<double>(on_target) >= SLIVER_ALONG * static_cast<double>(along.size())) {
            std::vector<int32_t> xs = along;
            std::sort(xs.begin(), xs.end());
            xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
            bool any_far = false;
            double far_max = 0.0;
            for (int32_t x : xs) {
              if (x == k || x == target || x < 0 || x >= n_labels) continue;
              const double d = lab_distance(mine, ink_lab(x));
              far_max = any_far ? std::max(far_max, d) : d;
              any_far = true;
            }
            if (any_far && far_max >= SLIVER_EDGE_DE) limit = sliver_de;
          }
        }

        if (best > limit) {
          if (thick > blend_thick || seen.size() < 2) continue;
          bool have = false;
          double pd = 0.0;
          int pink = -1;
          // No single ink is close enough, so the piece's colour is projected on the segment
          // between each pair of neighbours. For L values 20 and 80 and a piece at 35, equal
          // otherwise, t = 900 / 3600 = 0.25 and the distance is 0, so the ink at 20 takes it; t =
          // 0.5 goes to the second ink.
          for (std::size_t a = 0; a < seen.size(); ++a)
            for (std::size_t b = a + 1; b < seen.size(); ++b) {
              const auto p0 = ink_lab(seen[a]);
              const auto p1 = ink_lab(seen[b]);
              std::array<double, 3> v, q;
              double vv = 0.0, dot = 0.0;
              for (int c = 0; c < 3; ++c) {
                v[c] = p1[c] - p0[c];
                vv += v[c] * v[c];
                dot += (static_cast<double>(mine[c]) - p0[c]) * v[c];
              }
              // Two inks of nearly equal colour span no segment, and dividing by vv would fail.
              if (vv < 1e-6) continue;
              const double t = std::clamp(dot / vv, 0.0, 1.0);
              for (int c = 0; c < 3; ++c) q[c] = p0[c] + t * v[c];
              const double d = lab_distance(mine, q);
              if (!have || d < pd) {
                have = true;
                pd = d;
                pink = t < 0.5 ? seen[a] : seen[b];
              }
            }
          if (!have || pd > BLEND_DE) continue;
          target = pink;
        }

        // Only an island thick enough to be a drawn shape can be spared here; thinner pieces move
        // without this test.
        if (keep_drawn && whole && thick >= std::max(min_thick, DRAWN_ISLAND * unit) &&
            _drawn_in_face(own, box, before, rgb, k, target, ink_fn, r))
          continue;

        stamp<int32_t>(lbl, own, box, target);
        // Both masks have changed, so their cached openings no longer hold.
        solids[k].reset();
        solids[target].reset();
        moved = true;
      }
    }
    // Without a move the next pass would meet the same labels and decide the same.
    if (!moved) break;
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
