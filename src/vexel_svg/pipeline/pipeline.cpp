// trace_image: the vectorising loop, self-repair and the anchor budget, shape emission, stroke
// lines and finishing, around the preparation and region stages.
#include "vexel_svg/pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/stop.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/repair/repair.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/pipeline/align.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace vexel_svg::tracer {

using namespace pipeline_detail;

// One capped step count to the nearest unset pixel gives both erosions.
std::pair<core::Mask, core::Mask> pipeline_detail::cross_erosions(const core::Mask& later,
                                                                  int reach) {
  if (reach < 1 || reach > 250)
    return {core::binary_erosion(later, core::cross(), 1, 1),
            core::binary_erosion(later, core::cross(), reach, 1)};
  const core::Mask d = repair::city_steps(later, false, false, reach + 1);
  const int h = later.height(), w = later.width();
  core::Mask deep(h, w), hidden(h, w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* o = d.row(y);
    uint8_t* dp = deep.row(y);
    uint8_t* hp = hidden.row(y);
    for (int x = 0; x < w; ++x) {
      dp[x] = o[x] > 1 ? 1 : 0;
      hp[x] = o[x] > reach ? 1 : 0;
    }
  }
  return {std::move(deep), std::move(hidden)};
}

namespace {

// The retrace factors of the anchor budget, multiples of the tolerance.
constexpr double BUDGET_FACTORS[] = {1.5, 2.25, 3.4, 5.0, 7.5};

core::Mask later_than(const core::Labels& top, const core::Box& sl, int ri) {
  core::Mask m(sl.height(), sl.width());
  for (int y = 0; y < sl.height(); ++y) {
    const int32_t* t = top.row(sl.y0 + y) + sl.x0;
    uint8_t* o = m.row(y);
    for (int x = 0; x < sl.width(); ++x) o[x] = t[x] > ri ? 1 : 0;
  }
  return m;
}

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

bool any_set(const core::Mask& m) {
  return std::any_of(m.vec().begin(), m.vec().end(), [](uint8_t v) { return v != 0; });
}

// Stroke lines: regions that are lines of one even width become stroked centre lines directly
// above their fills, or in their place when the stroke and later shapes cover the fill.
void stroke_lines(const std::vector<Region>& regions, const core::Labels& top,
                  std::vector<SvgShape>& shapes, const std::map<int, std::size_t>& shape_of,
                  double unit, double k_coord) {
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
      vis[i] = (reg.filled[i] && t[i] == ri) ? 1 : 0;
      others[i] = t[i] < ri ? 1 : 0;
      hidden[i] = t[i] > ri ? 1 : 0;
      n_vis += vis[i];
    }
    if (n_vis < 50) continue;
    core::Mask padded(bh + 2, bw + 2);
    for (int y = 0; y < bh; ++y) std::copy(vis.row(y), vis.row(y) + bw, padded.row(y + 1) + 1);
    const core::Grid<double> dv = core::edt_distance(padded);
    std::vector<double> vals;
    for (std::size_t i = 0; i < dv.size(); ++i)
      if (dv[i] > 0) vals.push_back(dv[i]);
    if (core::percentile(vals, 99) > limit) continue;
    const auto found = strokes::as_stroke(vis, others, unit, hidden,
                                          [](const std::vector<core::Subpath>& sub,
                                             const core::Mask& later, double u) {
                                            return primitives::snap_primitives(sub, later, u);
                                          });
    if (!found) continue;
    const double width = found->width + strokes::STROKE_SEAM * unit;
    const core::Mask band = strokes::_draw_stroke(found->paths, width, bh, bw);
    core::Mask rest(bh, bw);
    for (std::size_t i = 0; i < rest.size(); ++i)
      rest[i] = (reg.filled[i] && !(hidden[i] || band[i])) ? 1 : 0;
    if (!any_set(core::binary_erosion(rest, core::cross(), 1, 0))) gone.insert(so->second);
    // The recogniser puts pixel centres on whole coordinates, the fills put pixel corners
    // there: half a pixel brings the centre lines into the fills' frame.
    std::vector<core::Subpath> mapped =
        _shift_scale(found->paths, sl.x0 + 0.5, sl.y0 + 0.5, k_coord);
    lines.emplace(so->second, SvgShape(shapes[so->second].fill, std::move(mapped),
                                       width * k_coord));
  }
  std::vector<SvgShape> stacked;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (!gone.count(i)) stacked.push_back(std::move(shapes[i]));
    auto it = lines.find(i);
    if (it != lines.end()) stacked.push_back(std::move(it->second));
  }
  shapes = std::move(stacked);
}

}  // namespace

TraceResult trace_image(const core::Image& rgba) {
  TraceOptions opt;
  return trace_image(rgba, opt);
}

TraceResult trace_image(const core::Image& rgba, TraceOptions& options) {
  const TraceOptions& opt = options.validate();
  const double t0 = clock_now();
  Prepared pr = prepare_and_label(rgba, opt, t0);
  core::stop_point();
  RegionStage rs = build_regions(pr);
  core::stop_point();
  std::vector<Region>& regions = rs.regions;
  const OutputScale os = output_scale(pr);
  const RegionTracer tracer(opt, pr.factor, pr.scale, os.speck_px);
  const int h = pr.h, w = pr.w, factor = pr.factor;
  const double scale = pr.scale, unit = pr.unit, k_coord = os.k_coord;

  // Once per trace: the anchor budget, the repair limit and the counters.
  const long long anchor_cap = static_cast<long long>(opt.max_path_anchors * 0.97);
  const double repair_px = repair::REPAIR_AREA * scale * scale;
  const int thin = core::rhe_int(scale);
  std::vector<SvgShape> shapes;
  long long repaired = 0, snapped = 0, smoothed = 0;

  // Shared-border mode: every border traced once for both sides.
  if (rs.rid && opt.engine_kind() == Engine::contour) {
    const abut::AbutParams params = abut::abut_params(opt, factor, scale);
    abut::RingMap rings;
    if (opt.curve_fit_kind() == CurveFit::keys) {
      core::Grid<double> region_rgb(static_cast<int>(rs.abut_rgb.size()), 3);
      for (std::size_t i = 0; i < rs.abut_rgb.size(); ++i)
        for (int c = 0; c < 3; ++c) region_rgb(static_cast<int>(i), c) = rs.abut_rgb[i][c];
      rings = abut::abut_regions(*rs.rid, params, 0.0, &pr.rgb, &region_rgb);
    } else {
      rings = abut::abut_regions(*rs.rid, params, opt.straighten * scale);
    }
    regions.clear();
    std::stable_sort(rings.begin(), rings.end(), [&](const auto& a, const auto& b) {
      return rs.abut_area[a.first] > rs.abut_area[b.first];
    });
    for (const auto& [r, subs] : rings)
      shapes.emplace_back(hex_colour(rs.abut_rgb[r]), _shift_scale(subs, 0, 0, k_coord));
  }

  // Per-region set-up.
  const double soft_band = opt.engine_kind() == Engine::contour ? opt.subpixel * factor : 0.0;
  core::Grid<float> means;
  int grow = 0;
  if (soft_band > 0) {
    means = core::Grid<float>(pr.n_labels + 1, 3, 1, std::numeric_limits<float>::quiet_NaN());
    for (const auto& [k, c] : rs.ink_rgbs)
      for (int j = 0; j < 3; ++j) means(k, j) = static_cast<float>(c[j]);
    grow = static_cast<int>(std::ceil(soft_band)) + 2;
  }
  std::optional<core::Labels> top;
  if ((opt.primitives || opt.hidden_edges || opt.strokes) && !rs.rid &&
      opt.engine_kind() == Engine::contour && !regions.empty()) {
    top = core::Labels(h, w, 1, -1);
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
      const Region& r = regions[i];
      for (int y = 0; y < r.sl.height(); ++y) {
        const uint8_t* f = r.filled.row(y);
        int32_t* t = top->row(r.sl.y0 + y) + r.sl.x0;
        for (int x = 0; x < r.sl.width(); ++x)
          if (f[x]) t[x] = i;
      }
    }
  }
  std::map<int, std::size_t> shape_of;

  // Every region's outlines depend only on its own mask and the shared pictures, read-only:
  // the regions are traced side by side and their shapes then emitted in stacking order.
  struct Traced {
    bool kept = false;
    core::Box sl;
    std::vector<core::Subpath> sub;
    long long repaired = 0, snapped = 0, smoothed = 0;
  };
  const auto trace_one = [&](int ri) {
    core::stop_point();  // parallel_for runs it under the caller's stop request
    Traced out;
    const Region& region = regions[ri];
    core::Box sl = region.sl;
    core::Mask padded_mask;
    const core::Mask* filled = &region.filled;
    std::optional<core::Image> soft;
    if (soft_band > 0) {
      const core::Box big{std::max(sl.y0 - grow, 0), std::max(sl.x0 - grow, 0),
                          std::min(sl.y1 + grow, h), std::min(sl.x1 + grow, w)};
      padded_mask = core::Mask(big.height(), big.width());
      for (int y = 0; y < sl.height(); ++y)
        std::copy(region.filled.row(y), region.filled.row(y) + sl.width(),
                  padded_mask.row(sl.y0 - big.y0 + y) + (sl.x0 - big.x0));
      sl = big;
      filled = &padded_mask;
      const double sigma = opt.smoothing * scale;
      bool visible = sigma <= 0.05 || surely_visible(*filled, sigma);
      // A blur that cannot reach one half anywhere need not be made to show it (a small
      // region under a blur wider than itself, as on a long thin picture).
      const bool surely_hidden =
          !visible && std::isfinite(sigma) && core::gaussian_peak_bound(1.0, filled->height(), filled->width(), sigma) *
                              (1.0 + 1e-3) < 0.5;
      if (!visible && !surely_hidden) {
        core::Grid<float> fm(filled->height(), filled->width());
        for (std::size_t i = 0; i < fm.size(); ++i) fm[i] = (*filled)[i] ? 1.0f : 0.0f;
        const core::Grid<float> g = core::gaussian_filter(fm, sigma, core::Border::Constant, 0.0);
        visible = !g.vec().empty() && *std::max_element(g.vec().begin(), g.vec().end()) >= 0.5f;
      }
      if (visible)
        soft = coverage(*filled, pr.lbl, pr.rgb, means, soft_band, sl.y0, sl.x0);
      if (soft && region.area < SUBPIXEL_SMALL * factor * factor) {
        const auto plain = tracer.trace_region(*filled, opt.tolerance);
        if (prune_subpaths(_shift_scale(plain, 0, 0, k_coord)).empty()) soft.reset();
      }
    }
    const core::Image* soft_p = soft ? &*soft : nullptr;

    // First trace, self-repair and the anchor budget.
    std::vector<core::Subpath> sub = tracer.trace_region(*filled, opt.tolerance, true, soft_p);
    if (sub.empty()) return out;
    if (opt.self_repair && opt.engine_kind() == Engine::contour) {
      const std::vector<repair::Retry> retries{
          [&] { return tracer.trace_region(*filled, opt.tolerance, false, soft_p); },
          [&] { return tracer.trace_region(*filled, opt.tolerance * 0.5, false, soft_p); }};
      auto [geometry, fixed] = repair::repair(sub, *filled, retries, repair_px, thin);
      sub = std::move(geometry);
      out.repaired += fixed ? 1 : 0;
    }
    if (anchor_cap > 0 && RegionTracer::file_anchors(sub) > anchor_cap) {
      for (double f : BUDGET_FACTORS) {
        auto t = tracer.trace_region(*filled, opt.tolerance * f, true, soft_p);
        if (!t.empty()) sub = std::move(t);
        if (RegionTracer::file_anchors(sub) <= anchor_cap) break;
      }
    }
    if (sub.empty()) return out;
    // Shape emission: primitives and hidden outlines against what later regions cover (the
    // stacking labels also exist for stroke lines alone, which need none of these masks).
    if (top && (opt.primitives || opt.hidden_edges)) {
      // The tracer puts pixel corners on whole numbers; snapping and hidden-edge smoothing
      // look their points up in the masks with pixel centres on whole numbers.
      sub = _shift_scale(sub, -0.5, -0.5, 1.0);
      const core::Mask later = later_than(*top, sl, ri);
      const int reach = static_cast<int>(std::ceil(opt.underlap * scale)) + 1;
      auto [deep, hidden_mask] = cross_erosions(later, reach);
      const std::optional<core::Mask> hidden(std::move(hidden_mask));
      if (opt.primitives) {
        auto [g, n] = primitives::snap_primitives(sub, later, unit, hidden, reach);
        sub = std::move(g);
        out.snapped += n;
      }
      if (opt.hidden_edges) {
        auto [g, n] = primitives::smooth_hidden(sub, deep, deep, unit);
        sub = std::move(g);
        out.smoothed += n;
        if (n != 0 && opt.primitives) {
          auto [g2, n2] = primitives::snap_primitives(sub, later, unit, hidden, reach);
          sub = std::move(g2);
          out.snapped += n2;
        }
      }
      sub = _shift_scale(sub, 0.5, 0.5, 1.0);
    }
    out.kept = true;
    out.sl = sl;
    out.sub = std::move(sub);
    return out;
  };
  // The largest regions are handed out first, so that none of them starts last and ends
  // alone; the threads the others leave are lent to the loops inside those still running.
  std::vector<int> by_size(regions.size());
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](int a, int b) { return regions[a].area > regions[b].area; });
  // A failure is kept with its region and the first one in stacking order is rethrown: the
  // one the plain loop would have met.
  std::vector<Traced> traced(regions.size());
  std::vector<std::exception_ptr> failed(regions.size());
  core::parallel_for(static_cast<int>(regions.size()), [&](int k) {
    const core::LendIdleThreads lend;
    try {
      traced[by_size[k]] = trace_one(by_size[k]);
    } catch (...) {
      failed[by_size[k]] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  for (int ri = 0; ri < static_cast<int>(regions.size()); ++ri) {
    Traced& t = traced[ri];
    if (!t.kept) continue;
    repaired += t.repaired;
    snapped += t.snapped;
    smoothed += t.smoothed;
    shape_of[ri] = shapes.size();
    shapes.emplace_back(hex_colour(regions[ri].rgb), _shift_scale(t.sub, t.sl.x0, t.sl.y0, k_coord));
    t.sub.clear();
  }

  core::stop_point();
  if (top && opt.strokes) stroke_lines(regions, *top, shapes, shape_of, unit, k_coord);

  // Finishing: edge alignment, pruning, counts and the document.
  if (opt.engine_kind() == Engine::contour && opt.align_edges > 0 && !shapes.empty() && !opt.abut) {
    std::vector<std::vector<core::Subpath>> paths;
    for (const auto& s : shapes) paths.push_back(s.subpaths);
    auto aligned = align_edges(paths, opt.align_edges * os.out_scale);
    for (std::size_t i = 0; i < shapes.size() && i < aligned.size(); ++i)
      shapes[i].subpaths = std::move(aligned[i]);
  }
  for (auto& s : shapes)
    if (s.stroke <= 0) s.subpaths = prune_subpaths(s.subpaths);
  std::erase_if(shapes, [](const SvgShape& s) { return s.subpaths.empty(); });
  long long anchors = 0;
  for (const auto& s : shapes) anchors += count_anchors(s.subpaths);
  const double t_trace = clock_now();
  TraceResult res;
  res.svg = build_svg(shapes, os.out_w, os.out_h, GENERATOR, opt.groups, split::layer_groups);
  res.width = os.out_w;
  res.height = os.out_h;
  res.paths = static_cast<int>(shapes.size());
  res.anchors = anchors;
  std::set<std::string> fills;
  for (const auto& s : shapes) fills.insert(s.fill);
  res.colors = static_cast<int>(fills.size());
  res.palette_size = pr.n_ink;
  res.stats["quantize"] = pr.t_quant - t0;
  res.stats["cleanup"] = pr.t_clean - pr.t_quant;
  res.stats["trace"] = t_trace - pr.t_clean;
  res.stats["upscale"] = factor;
  res.stats["repaired"] = repaired;
  res.stats["primitives"] = snapped;
  res.stats["hidden_edges"] = smoothed;
  res.shapes = std::move(shapes);
  res.seconds = clock_now() - t0;
  // The free memory the tracing threads' arenas keep is handed back by the process that runs
  // conversions one after another (the pool's worker once it has replied, the in-process batch
  // between pictures), not here, where it would lengthen every conversion.
  return res;
}

}  // namespace vexel_svg::tracer
