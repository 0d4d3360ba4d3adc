// The region stage of a trace: ink colours, black-and-white snapping, the extraction of one
// region per part of an ink, same-ink merging, and the stacked list with its joins and
// underlap.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "core/disjoint.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/tracer/cleanup/chain.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace vexel_svg::tracer {

std::array<double, 3> mean_colour(const core::Image& pixels_rgb, const core::Mask& mask_all,
                                  const core::Mask& mask_inner, int oy, int ox) {
  const core::Mask& m = cleanup_detail::any(mask_inner) ? mask_inner : mask_all;
  // The mean of no pixels is no number (the kit's mean gives 0 there).
  if (&m == &mask_all && !cleanup_detail::any(mask_all)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
  }
  return cleanup_detail::mean_rgb(pixels_rgb, m, oy, ox);
}

namespace pipeline_detail {
namespace {

using cleanup_detail::lab_distance;
using cleanup_detail::lab_of;

// The median border colour (top row, bottom row, left column, right column) in CIELAB.
std::array<float, 3> paper_colour(const core::Image& rgb) {
  const int h = rgb.height(), w = rgb.width();
  std::array<std::vector<double>, 3> ch;
  auto take = [&](int y, int x) {
    for (int c = 0; c < 3; ++c) ch[c].push_back(rgb(y, x, c));
  };
  for (int x = 0; x < w; ++x) take(0, x);
  for (int x = 0; x < w; ++x) take(h - 1, x);
  for (int y = 0; y < h; ++y) take(y, 0);
  for (int y = 0; y < h; ++y) take(y, w - 1);
  Rgb med{};
  for (int c = 0; c < 3; ++c) med[c] = core::median(ch[c]);
  return lab_of(med);
}

// Every ink's pixel count and channel sums over all its pixels and over its edge pixels, when
// the picture holds whole numbers only (see exact_ink_sums): then they are what a raster-order
// double scan adds up, and the inner sums are the differences, found band by band side by side.
struct InkTotals {
  cleanup_detail::InkSums all, edge;
};
std::optional<InkTotals> exact_ink_totals(const Prepared& pr) {
  const int n = pr.n_ink, h = pr.h, w = pr.w;
  if (pr.rgb.channels() != 3 || pr.edges.height() != h || pr.edges.width() != w) return std::nullopt;
  std::optional<cleanup_detail::InkSums> all = cleanup_detail::exact_ink_sums(pr.lbl, pr.rgb, n);
  if (!all) return std::nullopt;
  const int bands = core::row_band_count(h, static_cast<long long>(h) * w, 1 << 18);
  using cleanup_detail::InkSums;
  InkSums zero;
  zero.cnt.assign(n, 0);
  zero.sum.assign(n, {0, 0, 0});
  // Whole numbers: the bands' sums come out the same in any order.
  InkSums edge = core::sum_row_bands(h, bands, zero, [&](InkSums& s, int ya, int yb) {
    for (int y = ya; y < yb; ++y) {
      const uint8_t* e = pr.edges.row(y);
      const int32_t* l = pr.lbl.row(y);
      const float* px = pr.rgb.row(y);
      for (int x = 0; x < w; ++x) {
        if (!e[x] || l[x] < 0 || l[x] >= n) continue;
        const int v = l[x];
        ++s.cnt[v];
        for (int c = 0; c < 3; ++c) s.sum[v][c] += static_cast<int32_t>(px[3 * x + c]);
      }
    }
  }, [n](InkSums& total, InkSums&& s) {
    for (int k = 0; k < n; ++k) {
      total.cnt[k] += s.cnt[k];
      for (int c = 0; c < 3; ++c) total.sum[k][c] += s.sum[k][c];
    }
  });
  return InkTotals{std::move(*all), std::move(edge)};
}

// Each ink's mean colour over its non-edge pixels (over all of them when every one is an
// edge); an ink without pixels has none.
std::map<int, Rgb> ink_colours(const Prepared& pr) {
  const int n_ink = pr.n_ink;
  std::vector<std::array<double, 3>> all(n_ink, {0, 0, 0}), inner(n_ink, {0, 0, 0});
  std::vector<int64_t> n_all(n_ink, 0), n_inner(n_ink, 0);
  if (std::optional<InkTotals> t = exact_ink_totals(pr)) {
    for (int k = 0; k < n_ink; ++k) {
      n_all[k] = t->all.cnt[k], n_inner[k] = t->all.cnt[k] - t->edge.cnt[k];
      for (int c = 0; c < 3; ++c) {
        all[k][c] = static_cast<double>(t->all.sum[k][c]);
        inner[k][c] = static_cast<double>(t->all.sum[k][c] - t->edge.sum[k][c]);
      }
    }
  } else {
    const float* px = pr.rgb.data();
    for (std::size_t i = 0; i < pr.lbl.size(); ++i) {
      const int v = pr.lbl[i];
      if (v < 0 || v >= n_ink) continue;
      for (int c = 0; c < 3; ++c) all[v][c] += px[3 * i + c];
      ++n_all[v];
      if (!pr.edges[i]) {
        for (int c = 0; c < 3; ++c) inner[v][c] += px[3 * i + c];
        ++n_inner[v];
      }
    }
  }
  std::map<int, Rgb> colours;
  for (int k = 0; k < n_ink; ++k) {
    if (n_all[k] == 0) continue;
    const bool use_inner = n_inner[k] > 0;
    Rgb m{};
    for (int c = 0; c < 3; ++c)
      m[c] = (use_inner ? inner[k][c] : all[k][c]) /
             static_cast<double>(use_inner ? n_inner[k] : n_all[k]);
    colours[k] = m;
  }
  return colours;
}

// Black-and-white snapping, all inks or none: when every ink lies within `bw_snap` of pure
// black or pure white, each ink's nearer end (black on a tie); else nothing.
std::map<int, Rgb> black_and_white_inks(const std::map<int, Rgb>& ink_rgbs, double bw_snap) {
  std::map<int, Rgb> pure;
  if (!(bw_snap > 0) || ink_rgbs.empty()) return pure;
  const Rgb ends[2] = {{0.0, 0.0, 0.0}, {255.0, 255.0, 255.0}};
  const std::array<float, 3> end_lab[2] = {lab_of(ends[0]), lab_of(ends[1])};
  for (const auto& [k, colour] : ink_rgbs) {
    const auto lab = lab_of(colour);
    const double d0 = lab_distance(lab, end_lab[0]), d1 = lab_distance(lab, end_lab[1]);
    if (std::min(d0, d1) > bw_snap) {
      pure.clear();
      break;
    }
    pure[k] = d1 < d0 ? ends[1] : ends[0];  // first end on a tie
  }
  return pure;
}

// The regions in extraction order, each with its own pixel count and its ink.
struct Extracted {
  std::vector<Region> regions;
  std::vector<int64_t> own_px;
  std::vector<int> ink;
};

// The 8-connected parts of every ink with their runs, numbered ink by ink, each ink's in raster
// order of their first pixel (no picture-sized numbering is made): ink k holds the parts
// first[k] .. first[k + 1] - 1.
struct InkParts {
  core::PartRuns parts;
  std::vector<int> first;
};
InkParts ink_parts(const core::Labels& lbl, int n_ink) {
  InkParts ip;
  {
    const core::RunParts rp = core::value_runs(lbl, n_ink, 8);
    const std::vector<int32_t> id = core::numbers_by_value(rp, n_ink);
    ip.parts = core::runs_by_part(rp, &id);
  }
  const core::PartRuns& parts = ip.parts;
  ip.first.assign(std::max(n_ink, 0) + 1, parts.n + 1);
  for (int c = parts.n; c >= 1; --c) ip.first[parts.value[c]] = c;
  for (int k = n_ink - 1; k >= 0; --k) ip.first[k] = std::min(ip.first[k], ip.first[k + 1]);
  return ip;
}

// One part of one ink to make a region of.
struct PartJob {
  int k = 0, ci = 0;
  Rgb ink_rgb{};
  std::array<float, 3> ink_lab{};
  bool background_ink = false;
};

// The parts to make regions of, inks by index: every part of every ink with pixels.
std::vector<PartJob> part_jobs(const Prepared& pr, const std::map<int, Rgb>& ink_rgbs,
                               const std::vector<int>& first) {
  std::optional<std::array<float, 3>> paper;
  if (pr.opt->remove_bg) paper = paper_colour(pr.rgb);
  std::vector<PartJob> jobs;
  for (int k = 0; k < pr.n_ink; ++k) {
    auto it = ink_rgbs.find(k);
    if (it == ink_rgbs.end()) continue;
    const Rgb ink_rgb = it->second;
    const auto ink_lab = lab_of(ink_rgb);
    const bool background_ink = paper && lab_distance(ink_lab, *paper) <= BG_DE;
    for (int ci = first[k]; ci < first[k + 1]; ++ci) jobs.push_back({k, ci, ink_rgb, ink_lab, background_ink});
  }
  return jobs;
}

// A full-tone part's colour: the mean of its own pixels off the edges (all of them when each is
// an edge), or its ink's when that mean lies within the merge distance of the ink and the part
// is thin, or small and closer still.
Rgb full_tone_colour(const Prepared& pr, const core::Mask& own, const core::Box& sl,
                     int64_t n_own, const PartJob& job) {
  const double unit = pr.unit;
  core::Mask inner = own;
  for (int y = 0; y < sl.height(); ++y) {
    const uint8_t* e = pr.edges.row(sl.y0 + y) + sl.x0;
    uint8_t* in = inner.row(y);
    for (int x = 0; x < sl.width(); ++x)
      if (e[x]) in[x] = 0;
  }
  const Rgb colour = mean_colour(pr.rgb, own, inner, sl.y0, sl.x0);
  const double de = lab_distance(lab_of(colour), job.ink_lab);
  if (de <= pr.merge_de &&
      (_thin(own, unit) ||
       (de <= SMALL_INK_DE && static_cast<double>(n_own) < SMALL_FILL * unit * unit)))
    return job.ink_rgb;
  return colour;
}

// One part's region record, made from its own box alone; nothing for a part of the paper's
// colour touching the picture's border when the background goes.
struct Made {
  bool keep = false;
  core::Mask own;  // kept only for the shared-border picture
  Region reg;
  int64_t n_own = 0;
};
Made make_region(const Prepared& pr, const core::PartRuns& parts, const PartJob& job,
                 const std::map<int, Rgb>& pure, bool full_tone, bool keep_own) {
  const int ci = job.ci;
  const core::Box& sl = parts.boxes[ci];
  const int64_t n_own = parts.counts[ci];
  core::Mask own(sl.height(), sl.width());
  for (std::size_t i = parts.start[ci]; i < parts.start[ci + 1]; ++i) {
    const core::PartRuns::Span& r = parts.runs[i];
    uint8_t* o = own.row(r.y - sl.y0) - sl.x0;
    std::fill(o + r.x0, o + r.x1, uint8_t{1});
  }
  Made m;
  if (job.background_ink && _touches_edge(own, sl, pr.h, pr.w)) return m;
  core::Mask filled = core::fill_holes(own, 4);
  if (pr.has_transparency) {
    for (int y = 0; y < sl.height(); ++y) {
      const int32_t* lr = pr.lbl.row(sl.y0 + y) + sl.x0;
      uint8_t* f = filled.row(y);
      for (int x = 0; x < sl.width(); ++x)
        if (lr[x] == pr.n_ink) f[x] = 0;
    }
  }
  Rgb colour = full_tone ? full_tone_colour(pr, own, sl, n_own, job) : job.ink_rgb;
  if (!pure.empty()) colour = pure.at(job.k);
  int64_t area = 0;
  for (std::size_t i = 0; i < filled.size(); ++i) area += filled[i] ? 1 : 0;
  m.keep = true;
  if (keep_own) m.own = std::move(own);
  m.reg = Region{area, sl, std::move(filled), colour};
  m.n_own = n_own;
  return m;
}

// Extraction: inks by index, each ink's parts in raster order. Every part's record is made from
// its own box alone, so they are made side by side and taken in order; only the numbering of
// the shared-border picture `rid` (when given) follows that order.
Extracted extract_regions(const Prepared& pr, const std::map<int, Rgb>& ink_rgbs,
                          const std::map<int, Rgb>& pure, bool full_tone,
                          core::Grid<int64_t>* rid) {
  const InkParts ip = ink_parts(pr.lbl, pr.n_ink);
  const std::vector<PartJob> jobs = part_jobs(pr, ink_rgbs, ip.first);
  std::vector<Made> made(jobs.size());
  core::parallel_for(static_cast<int>(jobs.size()), [&](int j) {
    made[static_cast<std::size_t>(j)] =
        make_region(pr, ip.parts, jobs[static_cast<std::size_t>(j)], pure, full_tone,
                    rid != nullptr);
  });
  Extracted ex;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    Made& m = made[j];
    if (!m.keep) continue;
    if (rid) {
      const int64_t idx = static_cast<int64_t>(ex.regions.size());
      const core::Box& sl = m.reg.sl;
      for (int y = 0; y < sl.height(); ++y) {
        const uint8_t* o = m.own.row(y);
        int64_t* r = rid->row(sl.y0 + y) + sl.x0;
        for (int x = 0; x < sl.width(); ++x)
          if (o[x]) r[x] = idx;
      }
      m.own = {};
    }
    ex.regions.push_back(std::move(m.reg));
    ex.own_px.push_back(m.n_own);
    ex.ink.push_back(jobs[j].k);
  }
  return ex;
}

// Same-ink merge: regions whose colours lie within `max_de` get their group's colour, each
// weighed by its own pixels.
void merge_same_ink(std::vector<Region>& regions, const std::vector<int64_t>& own_px,
                    double max_de) {
  std::vector<Rgb> rgbs;
  std::vector<double> areas;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    rgbs.push_back(regions[i].rgb);
    areas.push_back(static_cast<double>(own_px[i]));
  }
  const auto merged = same_ink_colours(rgbs, areas, max_de);
  for (std::size_t i = 0; i < regions.size(); ++i) regions[i].rgb = merged[i];
}

// Stacking order: decreasing area, extraction order on ties; pixel counts and inks follow
// their regions.
void stack_by_area(Extracted& ex) {
  std::vector<std::size_t> order(ex.regions.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ex.regions[a].area > ex.regions[b].area;
  });
  Extracted stacked;
  stacked.regions.reserve(order.size());
  for (std::size_t i : order) {
    stacked.regions.push_back(std::move(ex.regions[i]));
    stacked.own_px.push_back(ex.own_px[i]);
    stacked.ink.push_back(ex.ink[i]);
  }
  ex = std::move(stacked);
}

}  // namespace

RegionStage build_regions(const Prepared& pr) {
  const TraceOptions& opt = *pr.opt;
  const bool full_tone = opt.palette == "full-tone";
  RegionStage st;
  st.ink_rgbs = ink_colours(pr);
  const std::map<int, Rgb> pure = black_and_white_inks(st.ink_rgbs, opt.bw_snap);
  if (opt.abut) st.rid = core::Grid<int64_t>(pr.h, pr.w, 1, -1);
  Extracted ex = extract_regions(pr, st.ink_rgbs, pure, full_tone, st.rid ? &*st.rid : nullptr);
  if (opt.same_ink > 0 && full_tone && pure.empty() && ex.regions.size() > 1)
    merge_same_ink(ex.regions, ex.own_px, opt.same_ink);
  // Shared-border mode lists colours and areas in extraction order.
  if (st.rid) {
    for (const Region& r : ex.regions) {
      st.abut_rgb.push_back(r.rgb);
      st.abut_area.push_back(r.area);
    }
  }
  stack_by_area(ex);
  // Joining hidden parts of one ink, and the underlap under later regions, work on the
  // stacked list outside shared-border mode.
  if (opt.join_hidden && !st.rid && pure.empty())
    ex.regions = join_hidden(std::move(ex.regions), ex.ink, pr.h, pr.w, ex.own_px);
  if (opt.underlap > 0 && !st.rid) {
    const int r = static_cast<int>(std::ceil(opt.underlap * pr.scale));
    const double margin = opt.fine_palette ? opt.underlap * pr.scale / 2.0 : 0.0;
    ex.regions = underlap_regions(ex.regions, pr.h, pr.w, r, margin);
  }
  st.regions = std::move(ex.regions);
  return st;
}

}  // namespace pipeline_detail
}  // namespace vexel_svg::tracer
