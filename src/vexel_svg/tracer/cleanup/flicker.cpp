#include "vexel_svg/tracer/cleanup/flicker.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/morphology.hpp"
#include "core/stats.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/tracer/cleanup/kit2.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// Widest band (in pixels) stamped pixel by pixel from the patch's edge.
constexpr int kStampedReach = 8;

}  // namespace

core::Labels merge_flicker(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                           double band) {
  if (!(max_de > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "merge_flicker");
  const int H = lbl.height(), W = lbl.width();
  // A band wider than the picture reaches every pixel of it; capping the radius there keeps the
  // disk within reason without changing any band.
  const double r = std::min(std::max(1.0, band), static_cast<double>(H + W));
  const int span = static_cast<int>(std::ceil(r));
  const core::Mask dk = core::disk(r);

  // One component map for all inks (components of different inks never overlap), numbered ink
  // by ink: the stable sort by size then keeps lower inks, then raster order, first.
  const LabelParts ic = label_parts(lbl, n_ink, true);
  std::vector<int64_t> size(ic.comp.counts.begin() + 1, ic.comp.counts.end());
  const std::vector<std::size_t> order = core::argsort_stable(size);

  // The disk's members as offsets. It holds, with every member, the members one step nearer
  // the centre along either axis, so every pixel of the band lies within the disk of a pixel
  // of the patch that has an edge neighbour off the patch (walk from any patch pixel within
  // reach towards the band pixel: the last patch pixel on the way is such a pixel), and the
  // same goes for the ring and the 3 x 3 square. The band and the ring are therefore stamped
  // from those edge pixels only, which leaves a big patch's inside alone.
  // A wide band is cheaper as one dilation of the patch's box.
  const bool wide = span > kStampedReach;
  std::vector<std::pair<int, int>> reach;
  for (int y = 0; y < dk.height() && !wide; ++y)
    for (int x = 0; x < dk.width(); ++x)
      if (dk(y, x)) reach.emplace_back(y - dk.height() / 2, x - dk.width() / 2);

  std::vector<std::pair<int, int>> square;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) square.emplace_back(dy, dx);

  // Scratch marks of the picture's size, cleared after every gathering.
  core::Mask mark(H, W, 1, 0);
  std::vector<std::size_t> edge, ring, strip;
  std::vector<int64_t> contact(n_ink), n_theirs(n_ink);
  std::vector<std::array<double, 3>> sum_theirs(n_ink);
  std::vector<uint8_t> wanted(n_ink);
  for (std::size_t o : order) {
    const int id = static_cast<int>(o) + 1;
    const int k = ic.value[id];
    const Box& cb = ic.comp.boxes[id];
    // A pixel of the patch: every relabelling writes the pixels of the patch being visited only,
    // so a patch still has all its pixels (all of ink k) when its turn comes.
    const int32_t* comp = ic.comp.labels.data();
    auto own = [&](std::size_t p) { return comp[p] == id; };

    // The patch's colour (its pixels in raster order) and its pixels with an edge neighbour off
    // the patch.
    std::array<double, 3> sum_own{0.0, 0.0, 0.0};
    int64_t n_own = 0;
    edge.clear();
    for (int y = cb.y0; y < cb.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * W;
      for (int x = cb.x0; x < cb.x1; ++x) {
        const std::size_t p = row + x;
        if (comp[p] != id) continue;
        ++n_own;
        for (int c = 0; c < 3; ++c) sum_own[c] += rgb[p * 3 + c];
        if ((y > 0 && comp[p - W] != id) || (y + 1 < H && comp[p + W] != id) ||
            (x > 0 && comp[p - 1] != id) || (x + 1 < W && comp[p + 1] != id))
          edge.push_back(p);
      }
    }

    // The pixels off the patch within `offsets` of its edge pixels, each once, in `out`.
    auto gather = [&](const std::vector<std::pair<int, int>>& offsets,
                      std::vector<std::size_t>& out) {
      out.clear();
      for (std::size_t p : edge) {
        const int y = static_cast<int>(p / W), x = static_cast<int>(p % W);
        for (const auto& [dy, dx] : offsets) {
          const int ny = y + dy, nx = x + dx;
          if (ny < 0 || ny >= H || nx < 0 || nx >= W) continue;
          const std::size_t q = static_cast<std::size_t>(ny) * W + nx;
          if (mark[q] || own(q)) continue;
          mark[q] = 1;
          out.push_back(q);
        }
      }
      for (std::size_t q : out) mark[q] = 0;
    };
    gather(square, ring);
    std::fill(contact.begin(), contact.end(), 0);
    int64_t along = 0;
    for (std::size_t q : ring) {
      const int v = lbl[q];
      if (v >= 0 && v < n_ink) {
        ++contact[v];
        ++along;
      }
    }
    if (along == 0) continue;

    if (wide) {
      strip.clear();
      const Box box = grown(cb, span, H, W);
      core::Mask m(box.height(), box.width(), 1, 0);
      for (int y = cb.y0; y < cb.y1; ++y)
        for (int x = cb.x0; x < cb.x1; ++x)
          m(y - box.y0, x - box.x0) = own(static_cast<std::size_t>(y) * W + x) ? 1 : 0;
      const core::Mask band_mask = dilate(m, dk);
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
          if (band_mask(y, x) && !m(y, x))
            strip.push_back(static_cast<std::size_t>(box.y0 + y) * W + box.x0 + x);
    } else {
      gather(reach, strip);
      std::sort(strip.begin(), strip.end());
    }
    // Each candidate's band colour, summed in raster order.
    for (int j = 0; j < n_ink; ++j) {
      wanted[j] =
          j != k && static_cast<double>(contact[j]) >= FLICKER_ALONG * static_cast<double>(along);
      n_theirs[j] = 0;
      sum_theirs[j] = {0.0, 0.0, 0.0};
    }
    for (std::size_t q : strip) {
      const int v = lbl[q];
      if (v < 0 || v >= n_ink || !wanted[v]) continue;
      ++n_theirs[v];
      for (int c = 0; c < 3; ++c) sum_theirs[v][c] += rgb[q * 3 + c];
    }

    for (auto& v : sum_own) v /= static_cast<double>(n_own);
    const auto mine = lab_of(sum_own);
    int target = -1;
    double best = 0.0;
    for (int j = 0; j < n_ink; ++j) {
      if (!wanted[j] || n_theirs[j] == 0) continue;
      std::array<double, 3> theirs = sum_theirs[j];
      for (auto& v : theirs) v /= static_cast<double>(n_theirs[j]);
      const double d = lab_distance(mine, lab_of(theirs));
      if (target < 0 || d < best) {
        target = j;
        best = d;
      }
    }
    if (target >= 0 && best < max_de)
      for (int y = cb.y0; y < cb.y1; ++y)
        for (int x = cb.x0; x < cb.x1; ++x) {
          const std::size_t p = static_cast<std::size_t>(y) * W + x;
          if (own(p)) lbl[p] = target;
        }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
