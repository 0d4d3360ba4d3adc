// Vectorising region by region. Every region's outlines depend only on its own mask and the
// shared pictures, read-only: the regions are traced side by side and their shapes then taken
// in stacking order.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/stop.hpp"
#include "core/threads.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/repair/repair.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::tracer::pipeline_detail {
namespace {

// The retrace factors of the anchor budget, multiples of the tolerance.
constexpr double BUDGET_FACTORS[] = {1.5, 2.25, 3.4, 5.0, 7.5};

// True when the Gaussian blur of `m` (zeros outside) surely reaches 0.5 somewhere: a pixel
// whose whole square of half-side k is set, for the least k whose kernel part holds more than
// half the mass in both passes, gets at least that mass squared, since each pass adds up
// non-negative terms; the margin dwarfs the float rounding between and after the passes.
// False means "not shown this way": the blur itself has to tell.
bool surely_visible(const core::Mask& m, double sigma) {
  const int r = core::gaussian_radius(sigma);
  const std::vector<double> wt = core::gaussian_kernel1d(sigma, r);
  constexpr double ENOUGH = 0.5 + 1e-6;
  double mass = wt[r];
  int k = 0;
  while (mass * mass < ENOUGH && k < r) {
    ++k;
    mass += wt[r - k] + wt[r + k];
  }
  if (mass * mass < ENOUGH) return false;
  const int side = 2 * k + 1, w = m.width();
  std::vector<int> rows(w, 0);
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* f = m.row(y);
    int n = 0;
    for (int x = 0; x < w; ++x) {
      n = f[x] ? n + 1 : 0;
      rows[x] = n >= side ? rows[x] + 1 : 0;
      if (rows[x] >= side) return true;
    }
  }
  return false;
}

// The box of the set pixels of `m`; empty (y1 <= y0) when none is set.
core::Box set_box(const core::Mask& m) {
  core::Box b{m.height(), m.width(), 0, 0};
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* f = m.row(y);
    int x0 = 0, x1 = m.width();
    while (x0 < x1 && !f[x0]) ++x0;
    if (x0 == x1) continue;
    while (!f[x1 - 1]) --x1;
    b.y0 = std::min(b.y0, y), b.y1 = y + 1;
    b.x0 = std::min(b.x0, x0), b.x1 = std::max(b.x1, x1);
  }
  return b;
}

// True when the Gaussian blur of `mask` (zeros outside), whose set pixels lie in box `set`,
// surely reaches 0.5 at one pixel: the one whose square of half-side sigma (rounded) holds the
// most set pixels, where the peak mostly lies. Its blurred value is summed here in double with
// the filter's own weights; a sum above 0.5 by far more than the rounding of the filter's two
// passes (each summed in double and stored in single precision) means the filter's value
// there, and so its largest, reaches 0.5.
// False means "not shown this way": the blur itself has to tell.
bool visible_at_peak(const core::Mask& mask, const core::Box& set, double sigma) {
  // Outside the box of the set pixels all are zero: the search and the sum keep to it.
  const int h = set.height(), w = set.width();
  if (h <= 0 || w <= 0) return false;
  const auto row = [&](int y) { return mask.row(set.y0 + y) + set.x0; };
  const int r = core::gaussian_radius(sigma);
  const std::vector<double> wt = core::gaussian_kernel1d(sigma, r);
  const int k = std::clamp(static_cast<int>(std::lround(sigma)), 0, r);
  // Set pixels above and left of each corner: sums(y, x) over rows < y and columns < x.
  const std::size_t sw = static_cast<std::size_t>(w) + 1;
  std::vector<int> sums((static_cast<std::size_t>(h) + 1) * sw, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* f = row(y);
    int run = 0;
    for (int x = 0; x < w; ++x) {
      run += f[x] != 0;
      sums[(y + 1) * sw + x + 1] = sums[y * sw + x + 1] + run;
    }
  }
  int best = 0, by = 0, bx = 0;
  for (int y = 0; y < h; ++y) {
    const std::size_t y0 = static_cast<std::size_t>(std::max(y - k, 0)) * sw,
                      y1 = static_cast<std::size_t>(std::min(y + k + 1, h)) * sw;
    for (int x = 0; x < w; ++x) {
      const std::size_t x0 = std::max(x - k, 0), x1 = std::min(x + k + 1, w);
      const int n = sums[y1 + x1] - sums[y0 + x1] - sums[y1 + x0] + sums[y0 + x0];
      if (n > best) best = n, by = y, bx = x;
    }
  }
  if (best == 0) return false;
  double v = 0.0;
  for (int dy = std::max(-r, -by); dy <= std::min(r, h - 1 - by); ++dy) {
    const uint8_t* f = row(by + dy);
    double across = 0.0;
    for (int dx = std::max(-r, -bx); dx <= std::min(r, w - 1 - bx); ++dx)
      if (f[bx + dx]) across += wt[r + dx];
    v += wt[r + dy] * across;
  }
  return v >= 0.5 + 1e-6;
}

// The frame a region is traced in: its own box and mask, or, with a coverage band, the box
// widened by the band, the mask copied into it and the coverage field over it (none when the
// smoothing would hide the region, or a small region traces to nothing without it).
struct Frame {
  core::Box sl;
  std::optional<core::Mask> widened;
  std::optional<core::Image> soft;
};

// What the regions above one region cover in its frame, with the mask one cross erosion
// deeper and the one `reach` erosions deeper, under which an outline is hidden.
struct Above {
  core::Mask later, deep;
  std::optional<core::Mask> hidden;
  int reach = 1;
};

// One region's outlines in the work pixels of its frame, and what making them counted.
struct RegionOutlines {
  bool kept = false;
  core::Box sl;
  std::vector<core::Subpath> sub;
  long long repaired = 0, snapped = 0, smoothed = 0;
};

// Traces the regions of one trace; what it holds is only read while they are traced.
class RegionVectoriser {
 public:
  RegionVectoriser(const Prepared& pr, const RegionStage& rs, const OutputScale& os,
                   const core::Labels* top)
      : pr_(pr),
        opt_(*pr.opt),
        regions_(rs.regions),
        top_(top),
        k_coord_(os.k_coord),
        tracer_(opt_, pr.factor, pr.scale, os.speck_px),
        contour_(opt_.engine_kind() == Engine::contour),
        soft_band_(contour_ ? opt_.subpixel * pr.factor : 0.0),
        anchor_cap_(static_cast<long long>(opt_.max_path_anchors * 0.97)),
        repair_px_(repair::REPAIR_AREA * pr.scale * pr.scale),
        thin_(core::rhe_int(pr.scale)) {
    if (soft_band_ > 0) {
      means_ = core::Grid<float>(pr.n_labels + 1, 3, 1, std::numeric_limits<float>::quiet_NaN());
      for (const auto& [k, c] : rs.ink_rgbs)
        for (int j = 0; j < 3; ++j) means_(k, j) = static_cast<float>(c[j]);
      grow_ = static_cast<int>(std::ceil(soft_band_)) + 2;
    }
  }

  RegionOutlines trace(int ri) const {
    core::stop_point();  // parallel_for runs it under the caller's stop request
    RegionOutlines out;
    const Region& region = regions_[ri];
    // The stacking labels also exist for stroke lines alone, which need none of this.
    const bool against = top_ && (opt_.primitives || opt_.hidden_edges);
    // What the regions above cover depends on the frame's box alone, not on the outlines: it
    // is made beside them, each part lending the threads it leaves to the loops inside it.
    std::optional<Frame> f;
    std::optional<Above> above;
    std::vector<core::Subpath> sub;
    core::parallel_for(against ? 2 : 1, [&](int part) {
      const core::LendIdleThreads lend;
      if (part == 1) {
        above.emplace(regions_above(frame_box(region), ri));
        return;
      }
      f.emplace(frame(region));
      const core::Mask& filled = f->widened ? *f->widened : region.filled;
      sub = outlines(filled, f->soft ? &*f->soft : nullptr, out);
    });
    if (sub.empty()) return out;
    if (against) against_later(sub, *above, out);
    out.kept = true;
    out.sl = f->sl;
    out.sub = std::move(sub);
    return out;
  }

 private:
  // The box a region is traced in: its own, or widened by the coverage band.
  core::Box frame_box(const Region& region) const {
    if (soft_band_ <= 0) return region.sl;
    const core::Box& sl = region.sl;
    return {std::max(sl.y0 - grow_, 0), std::max(sl.x0 - grow_, 0), std::min(sl.y1 + grow_, pr_.h),
            std::min(sl.x1 + grow_, pr_.w)};
  }

  Frame frame(const Region& region) const {
    Frame f{region.sl, std::nullopt, std::nullopt};
    if (soft_band_ <= 0) return f;
    const core::Box& sl = region.sl;
    const core::Box big = frame_box(region);
    // The region's mask with zeros round it, each value written once.
    core::Mask& filled = f.widened.emplace(big.height(), big.width(), 1, core::no_fill);
    const int top = sl.y0 - big.y0, left = sl.x0 - big.x0, bw = big.width();
    for (int y = 0; y < big.height(); ++y) {
      uint8_t* o = filled.row(y);
      if (y < top || y >= top + sl.height()) {
        std::fill(o, o + bw, uint8_t{0});
        continue;
      }
      std::fill(o, o + left, uint8_t{0});
      std::copy(region.filled.row(y - top), region.filled.row(y - top) + sl.width(), o + left);
      std::fill(o + left + sl.width(), o + bw, uint8_t{0});
    }
    f.sl = big;
    // A blur that cannot reach one half anywhere need not be made to show it (a small region
    // under a blur wider than itself: a speck, or any region of a long thin picture).
    const double sigma = opt_.smoothing * pr_.scale;
    const bool visible = sigma <= 0.05 || blur_reaches_half(filled, sigma);
    if (visible) f.soft = coverage(filled, pr_.lbl, pr_.rgb, means_, soft_band_, big.y0, big.x0);
    if (f.soft && region.area < SUBPIXEL_SMALL * pr_.factor * pr_.factor) {
      const auto plain = tracer_.trace_region(filled, opt_.tolerance);
      if (prune_subpaths(_shift_scale(plain, 0, 0, k_coord_)).empty()) f.soft.reset();
    }
    return f;
  }

  // The first trace, self-repair (drawn back and retraced where it misses a blob) and the
  // anchor budget (retraced coarser while it holds too many anchors). Empty: no outline.
  std::vector<core::Subpath> outlines(const core::Mask& filled, const core::Image* soft,
                                      RegionOutlines& out) const {
    // Every trace of the region below fits the same iso-lines, at its own tolerance.
    std::optional<std::vector<core::Polyline>> made;
    if (contour_) made = tracer_.outlines(filled, soft);
    const std::vector<core::Polyline>* loops = made ? &*made : nullptr;
    std::vector<core::Subpath> sub = tracer_.trace_region(filled, opt_.tolerance, true, soft, loops);
    if (sub.empty()) return sub;
    if (opt_.self_repair && contour_) {
      std::vector<repair::Retry> retries;
      // Without fairing, which key-point fits never have, the first trace is made once more
      // unchanged: its miss cannot beat itself, so only the finer one is worth a retry.
      if (opt_.curve_fit_kind() != CurveFit::keys)
        retries.push_back([&] { return tracer_.trace_region(filled, opt_.tolerance, false, soft, loops); });
      retries.push_back(
          [&] { return tracer_.trace_region(filled, opt_.tolerance * 0.5, false, soft, loops); });
      auto [geometry, fixed] = repair::repair(sub, filled, retries, repair_px_, thin_);
      sub = std::move(geometry);
      out.repaired += fixed ? 1 : 0;
    }
    if (anchor_cap_ > 0 && RegionTracer::file_anchors(sub) > anchor_cap_) {
      for (double f : BUDGET_FACTORS) {
        auto t = tracer_.trace_region(filled, opt_.tolerance * f, true, soft, loops);
        if (!t.empty()) sub = std::move(t);
        if (RegionTracer::file_anchors(sub) <= anchor_cap_) break;
      }
    }
    return sub;
  }

  // What the regions above region `ri` cover inside box `sl`, and its two erosions.
  Above regions_above(const core::Box& sl, int ri) const {
    Above a{later_than(*top_, sl, ri), {}, std::nullopt, reach()};
    auto [deep, hidden_mask] = cross_erosions(a.later, a.reach);
    a.deep = std::move(deep);
    a.hidden.emplace(std::move(hidden_mask));
    return a;
  }

  int reach() const { return static_cast<int>(std::ceil(opt_.underlap * pr_.scale)) + 1; }

  // Primitives and hidden outlines against what the regions above cover in the frame's box.
  void against_later(std::vector<core::Subpath>& sub, const Above& above, RegionOutlines& out) const {
    const double unit = pr_.unit;
    // The tracer puts pixel corners on whole numbers; snapping and hidden-edge smoothing
    // look their points up in the masks with pixel centres on whole numbers.
    sub = _shift_scale(sub, -0.5, -0.5, 1.0);
    const core::Mask& later = above.later;
    const core::Mask& deep = above.deep;
    const std::optional<core::Mask>& hidden = above.hidden;
    const int reach = above.reach;
    if (opt_.primitives) {
      auto [g, n] = primitives::snap_primitives(sub, later, unit, hidden, reach);
      sub = std::move(g);
      out.snapped += n;
    }
    if (opt_.hidden_edges) {
      auto [g, n] = primitives::smooth_hidden(sub, deep, deep, unit);
      sub = std::move(g);
      out.smoothed += n;
      if (n != 0 && opt_.primitives) {
        auto [g2, n2] = primitives::snap_primitives(sub, later, unit, hidden, reach);
        sub = std::move(g2);
        out.snapped += n2;
      }
    }
    sub = _shift_scale(sub, 0.5, 0.5, 1.0);
  }

  const Prepared& pr_;
  const TraceOptions& opt_;
  const std::vector<Region>& regions_;
  const core::Labels* top_;
  double k_coord_;
  RegionTracer tracer_;
  bool contour_;
  double soft_band_;
  long long anchor_cap_;
  double repair_px_;
  int thin_;
  core::Grid<float> means_;  // ink -> mean colour, NaN rows for labels without one
  int grow_ = 0;             // the coverage band's widening of a region's box
};

}  // namespace

bool blur_reaches_half(const core::Mask& filled, double sigma) {
  if (surely_visible(filled, sigma)) return true;
  // A window meets set pixels only in the rows and columns of their own box.
  if (std::isfinite(sigma)) {
    const core::Box set = set_box(filled);
    if (set.empty() ||
        core::gaussian_peak_bound(1.0, set.height(), set.width(), sigma) * (1.0 + 1e-3) < 0.5)
      return false;
    if (visible_at_peak(filled, set, sigma)) return true;
  }
  core::Grid<float> fm(filled.height(), filled.width());
  for (std::size_t i = 0; i < fm.size(); ++i) fm[i] = filled[i] ? 1.0f : 0.0f;
  const core::Grid<float> g = core::gaussian_filter(fm, sigma, core::Border::Constant, 0.0);
  return !g.vec().empty() && *std::max_element(g.vec().begin(), g.vec().end()) >= 0.5f;
}

TracedShapes vectorise_regions(const Prepared& pr, const RegionStage& rs, const OutputScale& os,
                               const core::Labels* top) {
  const std::vector<Region>& regions = rs.regions;
  const RegionVectoriser vectoriser(pr, rs, os, top);
  // The largest regions are handed out first, so that none of them starts last and ends
  // alone; the threads the others leave are lent to the loops inside those still running.
  std::vector<int> by_size(regions.size());
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](int a, int b) { return regions[a].area > regions[b].area; });
  // A failure is kept with its region and the first one in stacking order is rethrown: the
  // one the plain loop would have met.
  std::vector<RegionOutlines> traced(regions.size());
  std::vector<std::exception_ptr> failed(regions.size());
  core::parallel_for(static_cast<int>(regions.size()), [&](int k) {
    const core::LendIdleThreads lend;
    try {
      RegionOutlines& t = traced[by_size[k]];
      t = vectoriser.trace(by_size[k]);
      // Into output units here, where each region's shapes are made side by side.
      if (t.kept) t.sub = _shift_scale(t.sub, t.sl.x0, t.sl.y0, os.k_coord);
    } catch (...) {
      failed[by_size[k]] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  TracedShapes out;
  for (int ri = 0; ri < static_cast<int>(regions.size()); ++ri) {
    RegionOutlines& t = traced[ri];
    if (!t.kept) continue;
    out.repaired += t.repaired;
    out.snapped += t.snapped;
    out.smoothed += t.smoothed;
    out.shape_of[ri] = out.shapes.size();
    out.shapes.emplace_back(hex_colour(regions[ri].rgb), std::move(t.sub));
  }
  return out;
}

}  // namespace vexel_svg::tracer::pipeline_detail
