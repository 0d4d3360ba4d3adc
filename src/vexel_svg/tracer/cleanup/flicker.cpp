#include "vexel_svg/tracer/cleanup/flicker.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// Widest band (in pixels) found from the patch's rows; a wider one is one dilation of the
// patch's box.
constexpr int kStampedReach = 8;

// Pixels x0 .. x1-1 of row y.
using Span = core::PartRuns::Span;

// The patches (parts of the inks, numbered ink by ink) that hold pixels of a span, from the
// picture's runs: each run of the span's row that overlaps it.
struct PatchesAt {
  const core::RunParts& rp;
  const std::vector<int32_t>& id;  // a run's part -> its patch number

  void meet(const Span& s, std::vector<int>& met) const {
    const auto* b = rp.runs.data() + rp.row_start[s.y];
    const auto* e = rp.runs.data() + rp.row_start[s.y + 1];
    const auto* r = std::partition_point(b, e, [&](const core::RunParts::Run& q) { return q.x1 <= s.x0; });
    for (; r != e && r->x0 < s.x1; ++r) met.push_back(id[rp.part[r - rp.runs.data()]]);
  }
};

// A patch's rows of pixels, in raster order.
struct Rows {
  const Span* run = nullptr;
  std::size_t n = 0;
};

// The spans of the pixels off the patch within reach of it: reach[dy + span] is the half width
// of the structure's row dy (-1: none), the structure being symmetric with rows of one piece,
// so row y's reach is the union of the patch's runs of row y - dy grown by that half width.
// In raster order, each pixel once, clipped to the picture.
void spans_near(const Rows& own, const Box& cb, const std::vector<int>& reach, int H, int W,
                std::vector<Span>& out) {
  out.clear();
  const int span = static_cast<int>(reach.size() / 2);
  // The first run of every row of the patch's box, and the end.
  std::vector<std::size_t> first(cb.height() + 1, own.n);
  for (std::size_t i = own.n; i-- > 0;) first[own.run[i].y - cb.y0] = i;
  for (int r = cb.height() - 1; r >= 0; --r) first[r] = std::min(first[r], first[r + 1]);
  auto row_runs = [&](int y, std::size_t& b, std::size_t& e) {
    b = first[y - cb.y0];
    e = first[y - cb.y0 + 1];
  };
  std::vector<std::pair<int, int>> iv;
  for (int y = std::max(cb.y0 - span, 0); y < std::min(cb.y1 + span, H); ++y) {
    iv.clear();
    for (int dy = -span; dy <= span; ++dy) {
      const int hw = reach[dy + span], sy = y - dy;
      if (hw < 0 || sy < cb.y0 || sy >= cb.y1) continue;
      std::size_t b, e;
      row_runs(sy, b, e);
      for (std::size_t i = b; i < e; ++i)
        iv.emplace_back(std::max(own.run[i].x0 - hw, 0), std::min(own.run[i].x1 + hw, W));
    }
    if (iv.empty()) continue;
    std::sort(iv.begin(), iv.end());
    // The own runs of this row, to be left out.
    std::size_t ob = 0, oe = 0;
    if (y >= cb.y0 && y < cb.y1) row_runs(y, ob, oe);
    auto emit = [&](int x0, int x1) {
      for (std::size_t i = ob; i < oe && x0 < x1; ++i) {
        const Span& o = own.run[i];
        if (o.x1 <= x0) continue;
        if (o.x0 >= x1) break;
        if (o.x0 > x0) out.push_back(Span{y, x0, o.x0});
        x0 = std::max(x0, o.x1);
      }
      if (x0 < x1) out.push_back(Span{y, x0, x1});
    };
    int cx0 = iv[0].first, cx1 = iv[0].second;
    for (std::size_t i = 1; i < iv.size(); ++i) {
      if (iv[i].first <= cx1) {
        cx1 = std::max(cx1, iv[i].second);
      } else {
        emit(cx0, cx1);
        cx0 = iv[i].first;
        cx1 = iv[i].second;
      }
    }
    emit(cx0, cx1);
  }
}

// What a patch of ink k would take: the candidate nearest its colour `mine` and that distance
// (target -1: none), from the labels as they stand; the patches met on the way (in the ring and
// the band) are added to `met` when `at` is given.
struct Choice {
  int target = -1;
  double best = 0.0;
};
Choice choose(const core::Labels& lbl, const core::Image& rgb, int n_ink, int k,
              const std::array<float, 3>& mine, const std::vector<Span>& ring,
              const std::vector<Span>& strip, const PatchesAt* at, std::vector<int>* met) {
  thread_local std::vector<int64_t> contact, n_theirs;
  thread_local std::vector<std::array<double, 3>> sum_theirs;
  thread_local std::vector<uint8_t> wanted;
  contact.assign(n_ink, 0);
  const int W = lbl.width();
  if (at && met)
    for (const Span& s : ring) at->meet(s, *met);
  int64_t along = 0;
  for (const Span& s : ring)
    for (int x = s.x0; x < s.x1; ++x) {
      const std::size_t q = static_cast<std::size_t>(s.y) * W + x;
      const int v = lbl[q];
      if (v >= 0 && v < n_ink) {
        ++contact[v];
        ++along;
      }
    }
  if (along == 0) return Choice{};
  if (at && met)
    for (const Span& s : strip) at->meet(s, *met);
  // Each candidate's band colour, summed in raster order.
  wanted.assign(n_ink, 0);
  n_theirs.assign(n_ink, 0);
  sum_theirs.assign(n_ink, {0.0, 0.0, 0.0});
  for (int j = 0; j < n_ink; ++j)
    wanted[j] =
        j != k && static_cast<double>(contact[j]) >= FLICKER_ALONG * static_cast<double>(along);
  for (const Span& s : strip)
    for (int x = s.x0; x < s.x1; ++x) {
      const std::size_t q = static_cast<std::size_t>(s.y) * W + x;
      const int v = lbl[q];
      if (v < 0 || v >= n_ink || !wanted[v]) continue;
      ++n_theirs[v];
      for (int c = 0; c < 3; ++c) sum_theirs[v][c] += rgb[q * 3 + c];
    }
  Choice ch;
  for (int j = 0; j < n_ink; ++j) {
    if (!wanted[j] || n_theirs[j] == 0) continue;
    std::array<double, 3> theirs = sum_theirs[j];
    for (auto& v : theirs) v /= static_cast<double>(n_theirs[j]);
    const double d = lab_distance(mine, lab_of(theirs));
    if (ch.target < 0 || d < ch.best) {
      ch.target = j;
      ch.best = d;
    }
  }
  return ch;
}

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

  // The patches of all inks from the picture's runs (no label image), numbered ink by ink: the
  // stable sort by size then keeps lower inks, then raster order, first. Each patch's runs are
  // listed in raster order.
  const core::RunParts rp = core::value_runs(lbl, n_ink, 8);
  const std::vector<int32_t> patch_of = core::numbers_by_value(rp, n_ink);
  const core::PartRuns ic = core::runs_by_part(rp, &patch_of);
  const PatchesAt patches_at{rp, patch_of};
  const int n_comp = ic.n;
  std::vector<int64_t> size(ic.counts.begin() + 1, ic.counts.end());
  const std::vector<std::size_t> order = core::argsort_stable(size);
  auto rows_of = [&](int id) {
    return Rows{ic.runs.data() + ic.start[id], ic.start[id + 1] - ic.start[id]};
  };

  // The band's and the ring's structures as half widths per row.
  const bool wide = span > kStampedReach;
  std::vector<int> disk_reach(2 * span + 1, -1), square_reach(3, 1);
  for (int y = 0; y < dk.height() && !wide; ++y)
    for (int x = 0; x < dk.width(); ++x)
      if (dk(y, x)) disk_reach[y] = std::max(disk_reach[y], x - dk.width() / 2);

  // Each patch's ring and band, its colour and its choice on the input labels, side by side:
  // these read only the component map and the labels as they came in.
  struct Patch {
    std::vector<Span> ring, strip;
    std::vector<int> met;  // the components in the ring and the band, ascending
    std::array<float, 3> mine{};
    Choice choice;
  };
  std::vector<Patch> patch(n_comp + 1);
  core::parallel_for(n_comp, [&](int i) {
    const int id = i + 1, k = ic.value[id];
    const Box& cb = ic.boxes[id];
    Patch& pt = patch[id];
    const Rows own = rows_of(id);
    // The patch's colour: its pixels in raster order.
    std::array<double, 3> sum_own{0.0, 0.0, 0.0};
    int64_t n_own = 0;
    for (std::size_t j = 0; j < own.n; ++j) {
      const Span& s = own.run[j];
      n_own += s.x1 - s.x0;
      for (int x = s.x0; x < s.x1; ++x) {
        const std::size_t p = static_cast<std::size_t>(s.y) * W + x;
        for (int c = 0; c < 3; ++c) sum_own[c] += rgb[p * 3 + c];
      }
    }
    for (auto& v : sum_own) v /= static_cast<double>(n_own);
    pt.mine = lab_of(sum_own);
    spans_near(own, cb, square_reach, H, W, pt.ring);
    if (wide) {
      const Box box = grown(cb, span, H, W);
      core::Mask m(box.height(), box.width(), 1, 0);
      for (std::size_t j = 0; j < own.n; ++j) {
        const Span& s = own.run[j];
        std::fill(m.row(s.y - box.y0) + (s.x0 - box.x0), m.row(s.y - box.y0) + (s.x1 - box.x0), 1);
      }
      const core::Mask band_mask = dilate(m, dk);
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width();) {
          if (!(band_mask(y, x) && !m(y, x))) {
            ++x;
            continue;
          }
          const int x0 = x;
          while (x < box.width() && band_mask(y, x) && !m(y, x)) ++x;
          pt.strip.push_back(Span{box.y0 + y, box.x0 + x0, box.x0 + x});
        }
    } else {
      spans_near(own, cb, disk_reach, H, W, pt.strip);
    }
    pt.choice = choose(lbl, rgb, n_ink, k, pt.mine, pt.ring, pt.strip, &patches_at, &pt.met);
    std::sort(pt.met.begin(), pt.met.end());
    pt.met.erase(std::unique(pt.met.begin(), pt.met.end()), pt.met.end());
  });

  // Smallest patches first, each relabelling counting for the later ones: a patch's choice is
  // made again only when a patch it meets has moved since the labels came in (a relabelling
  // writes the pixels of the patch being visited only, so a patch still has all its pixels,
  // all of ink k, when its turn comes).
  std::vector<uint8_t> moved(n_comp + 1, 0);
  for (std::size_t o : order) {
    const int id = static_cast<int>(o) + 1;
    Patch& pt = patch[id];
    bool stale = false;
    for (int m : pt.met) stale = stale || moved[m];
    const Choice ch = stale ? choose(lbl, rgb, n_ink, ic.value[id], pt.mine, pt.ring, pt.strip,
                                     nullptr, nullptr)
                            : pt.choice;
    if (ch.target >= 0 && ch.best < max_de) {
      const Rows own = rows_of(id);
      for (std::size_t j = 0; j < own.n; ++j) {
        const Span& s = own.run[j];
        std::fill(lbl.row(s.y) + s.x0, lbl.row(s.y) + s.x1, ch.target);
      }
      moved[id] = 1;
    }
    pt = Patch{};
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
