#include "vexel_svg/contour/trace.hpp"
#include "vexel_svg/contour/trace_detail.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"
#include "core/filters.hpp"
#include "core/kdtree.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/iso.hpp"

namespace vexel_svg::contour {
namespace {

// The largest distance from a point of `from` to its nearest point of `to`.
double largest_gap(const core::Polyline& from, const core::Polyline& to) {
  const core::KdTree tree(to);
  double worst = 0.0;
  for (double d : tree.nearest_dist(from)) worst = std::max(worst, d);
  return worst;
}

bool all_finite(const core::Polyline& P) {
  return std::all_of(P.begin(), P.end(), [](const core::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// The points of `to` after the one that served a point of `from` last, tried before a search.
constexpr std::size_t GAP_LOOK_AHEAD = 4;

// largest_gap(from, to) > limit. Both follow the same outline in the same direction, so the
// point of `to` that lay within the limit of one point of `from`, or one of the few after it,
// mostly lies within it of the next: such a point settles the next one without a search, and
// the tree is built and asked only for the rest. A point taken this way lies well within the
// limit (by far more than the rounding of the tree's own sums), so its nearest does too.
bool gap_exceeds(const core::Polyline& from, const core::Polyline& to, double limit) {
  if (to.empty() || !(limit > 0.0) || !std::isfinite(limit) || !all_finite(from) || !all_finite(to))
    return largest_gap(from, to) > limit;
  const double sure = limit * limit * (1.0 - 1e-9);
  const std::size_t n = to.size();
  std::optional<core::KdTree> tree;
  std::size_t j = 0;
  for (const core::Point& q : from) {
    bool near = false;
    for (std::size_t k = 0; k < GAP_LOOK_AHEAD && !near; ++k) {
      const std::size_t i = j + k < n ? j + k : (j + k) % n;
      const double dx = q.x - to[i].x, dy = q.y - to[i].y;
      if (dx * dx + dy * dy <= sure) near = true, j = i;
    }
    if (near) continue;
    if (!tree) tree.emplace(to);
    const core::KdTree::Nearest nb = tree->nearest(q);
    if (nb.dist > limit) return true;
    j = static_cast<std::size_t>(nb.index);
  }
  return false;
}


// Samples for one Segment of the given length: at least 8, at most `step` apart. Capped at a
// million: a Segment that long runs hundreds of thousands of pixels away from any mask outline,
// which the capped sampling shows just as well.
int samples_for(double length, double step) {
  return std::max(8, core::to_int(std::ceil(std::min(length / step, 1e6))));
}

bool usable(const core::Subpath& fit) { return !fit.segs.empty(); }

core::Subpath polygon(const core::Polyline& P) {
  core::Subpath out{P.front(), {}};
  for (std::size_t i = 1; i < P.size(); ++i) out.segs.push_back(core::Segment::line(P[i]));
  return out;
}

// `src` with `pad` zeros on every side.
core::Grid<float> padded(const core::Grid<float>& src, int pad) {
  core::Grid<float> f(src.height() + 2 * pad, src.width() + 2 * pad, 1, 0.0f);
  for (int r = 0; r < src.height(); ++r)
    std::copy(src.row(r), src.row(r) + src.width(), f.row(r + pad) + pad);
  return f;
}

// The traced array as single-precision floats with `pad` zeros on every side, blurred with a
// Gaussian of standard deviation `s` (zeros outside) when s > 0.05: along the rows' axis first,
// then along the columns, each pass summed in double and stored in single precision.
core::Grid<float> working_field(const core::Image& src, int pad, double s) {
  if (src.channels() != 1) throw core::ValueError("a region mask has one value per pixel");
  if (!(s > 0.05)) return padded(src, pad);
  return _blur_padded(src, pad, s);
}

void count_key_fallback(KeyStats* stats, const core::Polyline& P) {
  if (!stats) return;
  core::Point mean{0, 0};
  for (const core::Point& p : P) mean = mean + p;
  mean = mean / static_cast<double>(P.size());
  stats->fallback += 1;
  stats->fallback_at.push_back({core::rhe(mean.x * 10.0) / 10.0, core::rhe(mean.y * 10.0) / 10.0});
}

// The bits of a float: two samples with equal bits go through the same operations alike, so
// a window of equal bits (whatever the value, NaN included) has one sum.
uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The sum of one window that holds the value v throughout, in the filter's order.
float uniform_sum(float v, const double* c, int r) {
  const double d = static_cast<double>(v);
  double acc = d * c[0];
  for (int j = r; j >= 1; --j) acc += (d + d) * c[j];
  return static_cast<float>(acc);
}

// True when the field that working_field(src, pad, s) makes stays below `level` everywhere, so
// that it holds no contour. The blur spreads every value over the kernel: a pixel of the
// blurred field holds at most the largest magnitude times the sum of the kernel's `rows`
// largest weights times the sum of its `cols` largest (the rows and columns of the source,
// all that a window can meet). A small mask under a blur wider than itself (a picture tens of
// thousands of pixels long and one high) has no outline, and its huge padded field need not be
// made to find that out. The margin covers the rounding of the two passes many times over.
//
// The bound only grows with the largest magnitude, so the scan stops at the first block of
// values whose largest magnitude so far already reaches the level (any mask holding a 1 does):
// the answer is "no" either way.
bool blur_stays_below(const core::Image& src, double s, double level) {
  if (!(s > 0.05) || src.channels() != 1 || src.size() == 0) return false;
  const auto too_high = [&](float most) {
    return !(core::gaussian_peak_bound(static_cast<double>(most), src.height(), src.width(), s) *
                 (1.0 + 1e-3) < level);
  };
  constexpr std::size_t BLOCK = 4096;
  const float* v = src.vec().data();
  const std::size_t n = src.size();
  float most = 0.0f;
  for (std::size_t b = 0; b < n; b += BLOCK) {
    const std::size_t e = std::min(n, b + BLOCK);
    bool finite = true;
    for (std::size_t i = b; i < e; ++i) {
      const float a = std::fabs(v[i]);
      finite &= a <= std::numeric_limits<float>::max();  // false for NaN and infinity
      most = a > most ? a : most;
    }
    if (!finite || too_high(most)) return false;
  }
  return true;
}

// The first x in [x, e) where last[x] >= t (at_least) or last[x] < t (otherwise), e when
// none: four columns at a time, as a busy picture's rows change in most columns.
template <bool AtLeast>
int first_where(const int32_t* last, int x, int e, int t) {
#if defined(__SSE2__)
  const __m128i tv = _mm_set1_epi32(t);
  for (; x + 4 <= e; x += 4) {
    const __m128i below = _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last + x)), tv);
    const unsigned bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(below)));
    const unsigned hit = AtLeast ? ~bits & 0xFu : bits;
    if (hit) return x + std::countr_zero(hit);
  }
#endif
  for (; x < e; ++x)
    if ((last[x] >= t) == AtLeast) return x;
  return e;
}

// last[x] = t at the columns x < n where the bits of a[x] and b[x] differ.
void mark_changes(int32_t* last, const float* a, const float* b, int n, int t) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i tv = _mm_set1_epi32(t);
  for (; x + 4 <= n; x += 4) {
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last + x),
                     _mm_or_si128(_mm_and_si128(same, was), _mm_andnot_si128(same, tv)));
  }
#endif
  for (; x < n; ++x) last[x] = bits_of(a[x]) != bits_of(b[x]) ? t : last[x];
}

// Below this radius the plain filter is as quick as looking for uniform windows.
constexpr int SPARSE_BLUR_RADIUS = 3;
// Values per band of rows of the blur: a band re-counts 2r rows of changes when it starts.
constexpr long long BLUR_BAND_CELLS = 1 << 18;

}  // namespace

core::Grid<float> _blur_field(const core::Grid<float>& f, double s) { return _blur_padded(f, 0, s); }

core::Grid<float> _blur_padded(const core::Grid<float>& src, int pad, double s) {
  const int r = core::gaussian_radius(s);
  if (r < SPARSE_BLUR_RADIUS)
    return core::gaussian_filter(padded(src, pad), s, core::Border::Constant, 0.0);
  const std::vector<double> kernel = core::gaussian_kernel1d(s, r);
  const double* c = kernel.data() + r;
  // The margin is never made: its rows and columns read as zeros, and the first pass runs
  // over the source's columns alone (a margin column holds zeros all the way down, whose sum
  // is zero). `last`, `ms` and the rows read count the source's columns, the rest the
  // padded field's.
  const int sh = src.height(), sw = src.width();
  const int h = sh + 2 * pad, w = sw + 2 * pad;
  // Every row is written whole below: a band's first row is summed across, the others start
  // as copies of the row above.
  core::Grid<float> out(h, w, 1, core::no_fill);
  if (h == 0 || w == 0) return out;
  // Each row of the first pass (along the rows' axis) is made and at once filtered along the
  // columns' axis, so no second picture-sized grid is needed.
  const std::vector<float> zeros(sw, 0.0f);
  const auto row = [&](int y) { return y >= pad && y < pad + sh ? src.row(y - pad) : zeros.data(); };
  // Every output row comes from its own window of input rows alone, so bands of rows go side
  // by side, each with its own buffers; a band starts from what rows before its first one
  // hold, so each value is what one plain loop gives.
  //
  // From one row to the next only the columns whose window met a change can take new values:
  // a first-pass value whose 2r + 1 rows are those of the row above bit for bit is that row's
  // value, and an output whose 2r + 1 first-pass values are all such is the output above it.
  // So a row starts as a copy of the one above, and only the columns near changes are summed.
  const auto band = [&](int y_begin, int y_end) {
    // last[x]: the latest row t seen (t <= y + r) whose bits at column x differ from those of
    // row t - 1, EARLY for none; block_last the latest over each BLOCK columns, row_last over
    // the row. Rows are seen from y_begin - r + 1 on: any change before lies outside every
    // window the band asks about.
    constexpr int EARLY = std::numeric_limits<int>::min() / 2;
    constexpr int BLOCK = 64;
    const int nb = (sw + BLOCK - 1) / BLOCK;
    std::vector<int32_t> last(sw, EARLY), block_last(nb, EARLY);
    int row_last = EARLY;
    const auto see = [&](int t) {
      if (t - 1 >= h || t < 0 || sw == 0) return;  // both rows outside: zeros alike
      const float* a = row(t - 1);
      const float* b = row(t);
      if (a == b) return;
      for (int k = 0; k < nb; ++k) {
        const int x0 = k * BLOCK, n = std::min(sw - x0, BLOCK);
        if (std::memcmp(a + x0, b + x0, static_cast<std::size_t>(n) * sizeof(float)) == 0) continue;
        mark_changes(last.data() + x0, a + x0, b + x0, n, t);
        block_last[k] = t;
        row_last = t;
      }
    };
    for (int t = y_begin - r + 1; t <= y_begin + r; ++t) see(t);
    // The rows of the first pass's window: up[j] is row y - j, down[j] row y + j.
    std::vector<const float*> up(static_cast<std::size_t>(r) + 1), down(up.size());
    // Columns' axis: the first-pass row in fbuf with r zeros on either side. The window of x
    // covers fbuf[x .. x + 2r]; it holds more than one value when a change (bits of fbuf[i]
    // unlike those of fbuf[i - 1]) lies at some i in x + 1 .. x + 2r.
    std::vector<float> fbuf(static_cast<std::size_t>(w) + 2 * r, 0.0f);
    float* m1 = fbuf.data() + r;
    std::vector<const float*> left(static_cast<std::size_t>(r) + 1), right(left.size());
    for (int j = 1; j <= r; ++j) left[j] = m1 - j, right[j] = m1 + j;
    std::fill(m1, m1 + w, uniform_sum(0.0f, c, r));  // the margin columns, all zeros
    float* ms = m1 + pad;  // the source's columns
    // The row whose window rows up and down point to: they are looked up once per row,
    // however many stretches of the row are summed.
    int rows_of = std::numeric_limits<int>::min();
    // Rows' axis over source columns a .. b-1 of row y: a window down a column whose rows
    // (rows outside read as 0) all hold the same bits takes that value's one sum; the other
    // columns are summed row by row.
    const auto first_pass = [&](int y, int a, int b) {
      const float* m = row(y);
      const int flat = y - r;  // no change in the window: last[x] <= flat
      for (int x0 = a; x0 < b;) {
        int x1 = x0;
        if (last[x0] <= flat) {
          while (x1 < b && last[x1] <= flat && bits_of(m[x1]) == bits_of(m[x0])) ++x1;
          std::fill(ms + x0, ms + x1, uniform_sum(m[x0], c, r));
          x0 = x1;
          continue;
        }
        x1 = first_where<false>(last.data(), x0 + 1, b, flat + 1);
        if (rows_of != y) {
          for (int j = 1; j <= r; ++j) up[j] = row(y - j), down[j] = row(y + j);
          rows_of = y;
        }
        core::symmetric_window_sums(m, up.data(), down.data(), c, r, static_cast<std::size_t>(x0),
                                   static_cast<std::size_t>(x1), ms);
        x0 = x1;
      }
    };
    // Columns' axis for outputs X0 .. X1-1 of row o. A change at i mixes the windows of
    // i - 2r .. i - 1; between two changes p < q the outputs p .. q - 2r - 1 see one value, as
    // do those before the first change and from the last on. Changes are found four values at
    // a time, and the mixed stretches they make are summed, the others filled.
    const auto second_pass = [&](float* o, int X0, int X1) {
      int pos = X0, ms = -1, me = -1;  // o[X0 .. pos) written; [ms, me) mixed, not yet summed
      const auto flush = [&] {
        if (ms < 0) return;
        if (pos < ms) std::fill(o + pos, o + ms, uniform_sum(m1[pos], c, r));
        core::symmetric_window_sums(static_cast<const float*>(m1), left.data(), right.data(), c, r,
                                   static_cast<std::size_t>(ms), static_cast<std::size_t>(me), o);
        pos = me;
      };
      const auto change = [&](int i) {
        const int a = std::max(X0, i - 2 * r), b = std::min(X1, i);
        if (ms >= 0 && a <= me) {
          me = std::max(me, b);
          return;
        }
        flush();
        ms = a, me = b;
      };
      const int end = X1 + 2 * r;  // changes at X0 + 1 .. end - 1
      int i = X0 + 1;
#if defined(__SSE2__)
      for (; i + 4 <= end; i += 4) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fbuf.data() + i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fbuf.data() + i - 1));
        unsigned diff = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, before)))) & 0xFu;
        for (; diff; diff &= diff - 1) change(i + std::countr_zero(diff));
      }
#endif
      for (; i < end; ++i)
        if (bits_of(fbuf[i]) != bits_of(fbuf[i - 1])) change(i);
      flush();
      if (pos < X1) std::fill(o + pos, o + X1, uniform_sum(m1[pos], c, r));
    };
    // Output columns to redo, in order and apart.
    std::vector<std::pair<int, int>> redo;
    for (int y = y_begin; y < y_end; ++y) {
      float* o = out.row(y);
      if (y == y_begin) {
        first_pass(y, 0, sw);
        second_pass(o, 0, w);
        continue;
      }
      see(y + r);
      std::memcpy(o, out.row(y - 1), static_cast<std::size_t>(w) * sizeof(float));
      // A first-pass value is new when a change lies at some t in y - r .. y + r.
      const int stale = y - r;
      if (row_last < stale) continue;
      redo.clear();
      // Stretches of new columns, joined across blocks: a busy row is then summed in a few
      // long stretches instead of one or more per block.
      int run_a = -1, run_b = -1;
      const auto run_done = [&] {
        if (run_a < 0) return;
        first_pass(y, run_a, run_b);
        // Outputs whose window meets first-pass columns pad + run_a .. pad + run_b - 1.
        const int X0 = std::max(0, pad + run_a - r), X1 = std::min(w, pad + run_b + r);
        if (!redo.empty() && X0 <= redo.back().second)
          redo.back().second = X1;
        else
          redo.emplace_back(X0, X1);
      };
      for (int k = 0; k < nb; ++k) {
        if (block_last[k] < stale) continue;
        const int xe = std::min(sw, (k + 1) * BLOCK);
        for (int x = first_where<true>(last.data(), k * BLOCK, xe, stale); x < xe;) {
          const int x1 = first_where<false>(last.data(), x + 1, xe, stale);
          if (x == run_b) {
            run_b = x1;
          } else {
            run_done();
            run_a = x, run_b = x1;
          }
          x = first_where<true>(last.data(), x1, xe, stale);
        }
      }
      run_done();
      for (const auto& [X0, X1] : redo) second_pass(o, X0, X1);
    }
  };
  core::parallel_rows(h, static_cast<long long>(h) * w, BLUR_BAND_CELLS, band);
  return out;
}

bool _strays(const core::Polyline& P, const core::Subpath& loop, double limit) {
  const double step = std::max(limit / 2.0, 0.5);
  core::Polyline samples;
  core::Point cur = loop.start;
  for (const core::Segment& seg : loop.segs) {
    if (seg.kind == 'L') {
      const core::Point d = seg.p - cur;
      if (!std::isfinite(d.x) || !std::isfinite(d.y)) return true;
      const int n = samples_for(std::hypot(d.x, d.y), step);
      for (int k = 1; k <= n; ++k) samples.push_back(cur + d * (static_cast<double>(k) / n));
    } else {
      const core::Bez b{cur, seg.c1, seg.c2, seg.p};
      double length = 0.0;
      for (int i = 0; i < 3; ++i) length += std::hypot(b[i + 1].x - b[i].x, b[i + 1].y - b[i].y);
      if (!std::isfinite(length)) return true;  // a curve through no real point follows nothing
      const int n = samples_for(length, step);
      std::vector<double> t(n);
      for (int k = 1; k <= n; ++k) t[k - 1] = static_cast<double>(k) / n;
      for (const core::Point& q : bez(b, t)) samples.push_back(q);
    }
    cur = seg.p;
  }
  if (gap_exceeds(samples, P, limit)) return true;
  return gap_exceeds(P, samples, limit + step);
}

std::vector<core::Polyline> mask_outlines(const core::Image& mask, const MaskTraceSettings& o) {
  const core::Image& traced = o.soft ? *o.soft : mask;
  const double s = o.soft ? o.soft_sigma : o.sigma;
  const int pad = core::to_int(std::ceil(3.0 * std::max(s, o.sigma))) + 2;
  if (blur_stays_below(traced, s, 0.5)) return {};
  std::vector<core::Polyline> loops = iso_contours(working_field(traced, pad, s), 0.5);
  for (core::Polyline& P : loops)
    for (core::Point& p : P) p = {(p.x - pad) + 0.5, (p.y - pad) + 0.5};
  return loops;
}

std::vector<core::Polyline> mask_outlines(const core::Mask& mask, const MaskTraceSettings& o) {
  core::Image m;
  if (!o.soft) {
    m = core::Image(mask.height(), mask.width(), 1, core::no_fill);
    for (std::size_t i = 0; i < mask.size(); ++i) m[i] = static_cast<float>(mask[i]);
  }
  return mask_outlines(m, o);
}

std::vector<core::Subpath> fit_mask_outlines(const std::vector<core::Polyline>& loops,
                                             const MaskTraceSettings& o,
                                             const LoopFitters& fitters, KeyStats* key_stats) {
  const double key_limit = std::max(4.0 * o.err, 3.0);
  const double limit = key_limit + o.curve_sigma + o.sharpen;

  std::vector<core::Subpath> out;
  for (const core::Polyline& P : loops) {
    if (o.keys) {
      const core::Subpath kf = fitters.fit_loop_keys(P, o.err, std::max(o.curve_sigma, 0.5),
                                                     o.corner_angle_deg, o.arc_tol, o.key_unit);
      if (usable(kf) && !_strays(P, kf, key_limit)) {
        out.push_back(kf);
        continue;
      }
      count_key_fallback(key_stats, P);
    }
    auto fit = [&](double min_seg) {
      LoopFitSettings s = o;
      s.min_seg = min_seg;
      return fitters.fit_loop(P, s);
    };
    core::Subpath res = fit(o.min_seg);
    // An outline whose first fit is empty is dropped; a fit that strays is retried with
    // simpler settings, and whatever still strays, or fails outright on a retry, becomes the
    // outline's polygon so that no ring or hole is lost.
    if (usable(res) && _strays(P, res, limit)) {
      res = fit(0.0);
      bool bad = !usable(res) || _strays(P, res, limit);
      if (bad && usable(res)) {
        // The fitter's defaults past the first six settings.
        res = fitters.fit_loop(P, {.err = o.err,
                                   .max_turn = o.max_turn,
                                   .corner_window = o.corner_window,
                                   .corner_angle = o.corner_angle,
                                   .corner_conc = o.corner_conc,
                                   .curve_sigma = o.curve_sigma});
        bad = !usable(res) || _strays(P, res, limit);
      }
      if (bad) res = polygon(P);
    }
    if (usable(res)) out.push_back(std::move(res));
  }
  return out;
}

std::vector<core::Subpath> trace_mask_contour(const core::Image& mask,
                                              const MaskTraceSettings& settings,
                                              const LoopFitters& fitters, KeyStats* key_stats) {
  return fit_mask_outlines(mask_outlines(mask, settings), settings, fitters, key_stats);
}

std::vector<core::Subpath> trace_mask_contour(const core::Mask& mask,
                                              const MaskTraceSettings& settings,
                                              const LoopFitters& fitters, KeyStats* key_stats) {
  return fit_mask_outlines(mask_outlines(mask, settings), settings, fitters, key_stats);
}

}  // namespace vexel_svg::contour
