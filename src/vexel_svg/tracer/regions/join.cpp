// Joining the parts of one shape that a shape painted over them cuts apart.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/draw.hpp"
#include "core/edt.hpp"
#include "core/hull.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/regions/join_detail.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer {

using core::Mask;
using Run = core::RunParts::Run;

Mask _hull_mask(const Mask& mask) {
  Mask eroded = core::binary_erosion(mask, core::cross());
  std::vector<core::Point> pts;
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x)
      if (mask(y, x) && !eroded(y, x)) pts.push_back({double(x), double(y)});
  if (pts.size() < 3) return mask;
  auto hull = core::convex_hull(pts);
  if (!hull) return mask;
  std::vector<core::Point> poly;
  poly.reserve(hull->size());
  for (int i : *hull) poly.push_back(pts[i]);
  Mask im(mask.height(), mask.width(), 1, 0);
  core::fill_polygon(im, poly, true);
  for (size_t i = 0; i < im.size(); ++i) im[i] = im[i] || mask[i];
  return im;
}

namespace {

bool meet(const Box& p, const Box& q) {
  return p.y0 < q.y1 && q.y0 < p.y1 && p.x0 < q.x1 && q.x0 < p.x1;
}

// Points by x, then y: the order in which core::convex_hull takes them.
bool before_xy(const core::Point& p, const core::Point& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); }

// A mask's convex hull has its vertices among the first and last pixel of each row, so those
// give the same hull as every boundary pixel does; only the vertices are kept when there is a
// hull (Andrew's chain returns the same polygon for any set of points that holds them all).
// They are kept by x and y, so that the points of a pair's hull are two such lists merged,
// which the hull then need not sort.
std::vector<core::Point> corners_of(const detail::RowRuns& rr) {
  std::vector<core::Point> ends;
  for (int i = 0; i < rr.rows(); ++i) {
    if (rr.start[i] == rr.start[i + 1]) continue;
    const int x0 = rr.spans[rr.start[i]][0], x1 = rr.spans[rr.start[i + 1] - 1][1] - 1;
    ends.push_back({double(x0), double(rr.y0 + i)});
    if (x1 > x0) ends.push_back({double(x1), double(rr.y0 + i)});
  }
  const auto hull = core::convex_hull(ends);
  std::vector<core::Point> out;
  if (!hull) {
    out = std::move(ends);
  } else {
    out.reserve(hull->size());
    for (int i : *hull) out.push_back(ends[static_cast<size_t>(i)]);
  }
  std::sort(out.begin(), out.end(), before_xy);
  return out;
}

}  // namespace

int64_t detail::least_above(double t) {
  // sqrt rounds monotonically, so the answer lies next to t * t.
  int64_t least = std::max<int64_t>(0, static_cast<int64_t>(std::min(t * t, 4e18)) - 2);
  while (!(std::sqrt(static_cast<double>(least)) > t)) ++least;
  while (least > 0 && std::sqrt(static_cast<double>(least - 1)) > t) --least;
  return least;
}

bool detail::thicker(const core::RunParts& rows, int w, double t, std::array<int, 2>* deep) {
  const int h = static_cast<int>(rows.row_start.size()) - 1;
  if (rows.runs.empty()) return 0.0 > t;
  // A threshold beyond every distance in any grid (or no number) is left to the plain form.
  if (!(t < 4e6)) {
    Mask m(h, w, 1, 0);
    for (int y = 0; y < h; ++y)
      for (int32_t i = rows.row_start[y]; i < rows.row_start[y + 1]; ++i)
        std::fill(m.row(y) + rows.runs[i].x0, m.row(y) + rows.runs[i].x1, uint8_t{1});
    double far = 0.0;
    for (double v : core::edt_distance(m)) far = std::max(far, v);
    return far > t;
  }
  if (t < 0.0) {  // a set pixel lies at least 1 from every zero
    if (deep) {
      int y = 0;
      while (rows.row_start[y + 1] == 0) ++y;
      *deep = {y, rows.runs.front().x0};
    }
    return true;
  }
  // A pixel is farther than t when its squared distance D to the nearest zero has
  // D >= least_above(t): when no zero pixel lies at a squared distance below that. On the row
  // dy away that asks for every pixel within reach(dy) = the largest k with k^2 < least - dy^2
  // to either side to be set, or to lie beyond the grid, where there are no zeros.
  const int64_t least = least_above(t);
  const auto reach = [least](int64_t dy) {
    const int64_t r2 = least - 1 - dy * dy;
    int64_t k = static_cast<int64_t>(std::sqrt(static_cast<double>(r2)));
    while (k * k > r2) --k;
    while ((k + 1) * (k + 1) <= r2) ++k;
    return k;
  };
  const int64_t rows_out = reach(0);  // the largest dy with dy^2 < least
  constexpr int64_t kNone = std::numeric_limits<int64_t>::min() / 4, kAll = std::numeric_limits<int64_t>::max() / 4;
  // Per row of the grid, the pixels x whose columns x - k .. x + k are all set (or beyond the
  // grid) on row yy, cut to `keep` (both sorted lists of closed intervals); false when none is.
  using Span = std::pair<int64_t, int64_t>;
  std::vector<Span> keep, next;
  const auto cut_to = [&](int yy, int64_t k) {
    next.clear();
    size_t j = 0;
    for (int32_t i = rows.row_start[yy]; i < rows.row_start[yy + 1] && j < keep.size(); ++i) {
      const Run& r = rows.runs[i];
      const int64_t lo = r.x0 == 0 ? kNone : r.x0 + k, hi = r.x1 == w ? kAll : r.x1 - 1 - k;
      if (lo > hi) continue;
      while (j < keep.size() && keep[j].second < lo) ++j;
      for (size_t q = j; q < keep.size() && keep[q].first <= hi; ++q)
        next.push_back({std::max(lo, keep[q].first), std::min(hi, keep[q].second)});
    }
    keep.swap(next);
    return !keep.empty();
  };
  for (int y = 0; y < h; ++y) {
    if (rows.row_start[y] == rows.row_start[y + 1]) continue;
    keep.assign(1, {0, w - 1});
    if (!cut_to(y, reach(0))) continue;
    bool deep_row = true;
    const int64_t last = std::min<int64_t>(rows_out, std::max(y, h - 1 - y));
    for (int64_t dy = 1; dy <= last && deep_row; ++dy) {
      const int64_t k = reach(dy);
      for (const int64_t yy : {y - dy, y + dy})
        if (deep_row && yy >= 0 && yy < h) deep_row = cut_to(static_cast<int>(yy), k);
    }
    if (deep_row) {
      if (deep) *deep = {y, static_cast<int>(keep.front().first)};
      return true;
    }
  }
  return false;
}

bool detail::thicker(const Mask& m, double t, std::array<int, 2>* deep) {
  core::RunParts rows;
  rows.row_start.assign(static_cast<size_t>(m.height()) + 1, 0);
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* r = m.row(y);
    for (int x = 0; x < m.width();) {
      if (!r[x]) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < m.width() && r[x]) ++x;
      rows.runs.push_back(Run{x0, x, 1});
    }
    rows.row_start[static_cast<size_t>(y) + 1] = static_cast<int32_t>(rows.runs.size());
  }
  return thicker(rows, m.width(), t, deep);
}

detail::RowRuns detail::row_runs(const Region& r) {
  RowRuns out;
  out.y0 = r.sl.y0;
  const int w = r.filled.width();
  for (int y = 0; y < r.filled.height(); ++y) {
    const uint8_t* f = r.filled.row(y);
    for (int x = 0; x < w;) {
      if (!f[x]) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < w && f[x]) ++x;
      out.spans.push_back({r.sl.x0 + x0, r.sl.x0 + x});
    }
    out.start.push_back(static_cast<int32_t>(out.spans.size()));
  }
  return out;
}

detail::RowRuns detail::drawn_polygon(const std::vector<core::Point>& poly, int h, int w) {
  // Pieces of rows (y, x0, x1): the even-odd fill's runs, then the edges' pixels.
  const std::vector<std::array<int32_t, 3>> bits = core::polygon_pieces(h, w, poly, true);
  RowRuns out;
  if (bits.empty()) return out;
  // Counted out by row, sorted along each row, touching pieces merged.
  int32_t y0 = bits[0][0], y1 = bits[0][0];
  for (const auto& b : bits) y0 = std::min(y0, b[0]), y1 = std::max(y1, b[0]);
  const int rows = y1 - y0 + 1;
  std::vector<int32_t> at(static_cast<std::size_t>(rows) + 1, 0);
  for (const auto& b : bits) ++at[static_cast<std::size_t>(b[0] - y0) + 1];
  for (int r = 0; r < rows; ++r) at[static_cast<std::size_t>(r) + 1] += at[static_cast<std::size_t>(r)];
  std::vector<std::array<int32_t, 2>> sorted(bits.size());
  {
    std::vector<int32_t> fill(at.begin(), at.end() - 1);
    for (const auto& b : bits) sorted[static_cast<std::size_t>(fill[static_cast<std::size_t>(b[0] - y0)]++)] = {b[1], b[2]};
  }
  out.y0 = y0;
  out.start.reserve(static_cast<std::size_t>(rows) + 1);
  for (int r = 0; r < rows; ++r) {
    const auto first = sorted.begin() + at[static_cast<std::size_t>(r)], last = sorted.begin() + at[static_cast<std::size_t>(r) + 1];
    std::sort(first, last);
    const std::size_t row_first = out.spans.size();
    for (auto it = first; it != last; ++it) {
      if (out.spans.size() > row_first && out.spans.back()[1] >= (*it)[0]) out.spans.back()[1] = std::max(out.spans.back()[1], (*it)[1]);
      else out.spans.push_back(*it);
    }
    out.start.push_back(static_cast<int32_t>(out.spans.size()));
  }
  return out;
}

detail::JoinState::JoinState(std::vector<Region> regions, int height, int width,
                             const std::vector<int64_t>& own_px)
    : regs(std::move(regions)), removed(regs.size(), 0), own(own_px), top(height, width, 1, -1),
      H(height), W(width) {
  const int n = static_cast<int>(regs.size());
  corners.resize(regs.size());
  runs.resize(regs.size());
  core::parallel_for(n, [&](int r) {
    runs[static_cast<size_t>(r)] = row_runs(regs[r]);
    corners[static_cast<size_t>(r)] = corners_of(runs[static_cast<size_t>(r)]);
  });
  // Every band of rows painted from its own regions' runs, in stacking order: the later
  // region on top.
  core::parallel_rows(H, static_cast<long long>(H) * W, 1 << 16, [&](int y0, int y1) {
    for (int r = 0; r < n; ++r) {
      const RowRuns& rr = runs[static_cast<size_t>(r)];
      for (int y = std::max(y0, rr.y0); y < std::min(y1, rr.y0 + rr.rows()); ++y) {
        int32_t* t = top.row(y);
        for (int32_t k = rr.start[y - rr.y0]; k < rr.start[y - rr.y0 + 1]; ++k)
          std::fill(t + rr.spans[k][0], t + rr.spans[k][1], r);
      }
    }
  });
  cells_y = (H + kCell - 1) / kCell, cells_x = (W + kCell - 1) / kCell;
  cells.resize(static_cast<size_t>(cells_y) * static_cast<size_t>(cells_x));
  for (int r = 0; r < n; ++r) file(r, regs[r].sl, true);
}

std::array<int, 4> detail::JoinState::cell_span(const Box& b) const {
  if (b.empty() || cells.empty()) return {0, 0, -1, -1};
  // Clamped into the picture first: boxes that meet still share a cell.
  const auto cy = [&](int y) { return std::clamp(y, 0, H - 1) / kCell; };
  const auto cx = [&](int x) { return std::clamp(x, 0, W - 1) / kCell; };
  return {cy(b.y0), cx(b.x0), cy(b.y1 - 1), cx(b.x1 - 1)};
}

void detail::JoinState::file(int r, const Box& b, bool in) {
  const auto [cy0, cx0, cy1, cx1] = cell_span(b);
  for (int cy = cy0; cy <= cy1; ++cy)
    for (int cx = cx0; cx <= cx1; ++cx) {
      std::vector<int32_t>& c = cells[static_cast<size_t>(cy) * static_cast<size_t>(cells_x) + static_cast<size_t>(cx)];
      const auto at = std::lower_bound(c.begin(), c.end(), r);
      if (in && (at == c.end() || *at != r)) c.insert(at, r);
      else if (!in && at != c.end() && *at == r) c.erase(at);
    }
}

bool detail::JoinState::within_reach(int a, int b) const { return reach(regs[a].sl, regs[b].sl); }

bool detail::reach(const Box& ba, const Box& bb) {
  int g = static_cast<int>(std::max({ba.height(), ba.width(), bb.height(), bb.width()}) * 0.3) + 2;
  return meet(Box{ba.y0 - g, ba.x0 - g, ba.y1 + g, ba.x1 + g}, bb);
}

Box detail::JoinState::join_box(int a, int b) const {
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  return Box{std::max(std::min(ba.y0, bb.y0) - 2, 0), std::max(std::min(ba.x0, bb.x0) - 2, 0),
             std::min(std::max(ba.y1, bb.y1) + 2, H), std::min(std::max(ba.x1, bb.x1) + 2, W)};
}

std::vector<Region> detail::JoinState::survivors() {
  std::vector<Region> out;
  for (size_t r = 0; r < regs.size(); ++r)
    if (!removed[r]) out.push_back(std::move(regs[r]));
  return out;
}

// Returns the dropped position, or -1 when the pair stays apart.
int detail::JoinState::try_join(int a, int b) {
  std::optional<JoinPlan> p = plan(a, b);
  return p ? apply(std::move(*p)) : -1;
}

bool detail::JoinState::overlap(int a, int b) const {
  // The overlap lies in both boxes, which is often far smaller than the join box; within
  // them the two masks' runs are walked side by side, row by row.
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  const int y0 = std::max(ba.y0, bb.y0), y1 = std::min(ba.y1, bb.y1);
  if (std::max(ba.x0, bb.x0) >= std::min(ba.x1, bb.x1)) return false;
  const RowRuns& ra = runs[static_cast<size_t>(a)];
  const RowRuns& rb = runs[static_cast<size_t>(b)];
  for (int y = y0; y < y1; ++y) {
    const int ia = y - ra.y0, ib = y - rb.y0;
    int32_t i = ra.start[ia], j = rb.start[ib];
    const int32_t ie = ra.start[ia + 1], je = rb.start[ib + 1];
    while (i < ie && j < je) {
      if (ra.spans[i][1] <= rb.spans[j][0]) ++i;
      else if (rb.spans[j][1] <= ra.spans[i][0]) ++j;
      else return true;
    }
  }
  return false;
}

namespace {

// The runs of one row of a join box (box columns) that `rr` has on picture row y.
template <class F>
void each_span(const detail::RowRuns& rr, int y, int x0, F&& f) {
  const int i = y - rr.y0;
  if (i < 0 || i >= rr.rows()) return;
  for (int32_t k = rr.start[i]; k < rr.start[i + 1]; ++k) f(rr.spans[k][0] - x0, rr.spans[k][1] - x0);
}

// The runs of columns x .. e-1 where the topmost region `tr` lies above `a`: f(x0, x1) for
// each, left to right. Sixteen columns at a time, as a bit mask of the test, where the
// processor has SSE2; a stretch whose state does not change costs one test.
template <class F>
void runs_above(const int32_t* tr, int a, int x, int e, F&& f) {
  bool on = false;
  int from = 0;
  int i = x;
#if defined(__SSE2__)
  const __m128i av = _mm_set1_epi32(a);
  for (; i + 16 <= e; i += 16) {
    const auto above = [&](int k) {
      return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tr + i + k)), av);
    };
    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(above(0), above(4)), _mm_packs_epi32(above(8), above(12)));
    const unsigned v = static_cast<unsigned>(_mm_movemask_epi8(packed));
    if (v == (on ? 0xffffu : 0u)) continue;
    // Bit j: the state changes between columns i + j - 1 and i + j.
    for (unsigned flip = (v ^ ((v << 1) | (on ? 1u : 0u))) & 0xffffu; flip; flip &= flip - 1) {
      const int at = i + __builtin_ctz(flip);
      if (on) f(from, at);
      else from = at;
      on = !on;
    }
  }
#endif
  for (; i < e; ++i) {
    const bool v = tr[i] > a;
    if (v == on) continue;
    if (on) f(from, i);
    else from = i;
    on = v;
  }
  if (on) f(from, e);
}

// The first column x of from .. to-1 where tr[x] < below or tr[x] == or (to when none), four
// columns at a time where the processor has SSE2: most of a joined mask's pixels stay as
// they are.
int next_lower_or(const int32_t* tr, int from, int to, int32_t below, int32_t or_is) {
  int x = from;
#if defined(__SSE2__)
  const __m128i lo = _mm_set1_epi32(below), eq = _mm_set1_epi32(or_is);
  for (; x + 4 <= to; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tr + x));
    const __m128i hit = _mm_or_si128(_mm_cmplt_epi32(v, lo), _mm_cmpeq_epi32(v, eq));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hit)));
    if (bits) return x + __builtin_ctz(bits);
  }
#endif
  while (x < to && !(tr[x] < below || tr[x] == or_is)) ++x;
  return x;
}

// `v` (up to `end`) holds two lists of runs one after the other, each sorted, that never
// overlap: the runs of two masks on one row, which std::sort would order the same way. The
// first list ends where the second one's first run would go.
template <class T>
void merge_sorted(std::vector<T>& v, std::size_t end = std::numeric_limits<std::size_t>::max()) {
  end = std::min(end, v.size());
  std::size_t mid = 1;
  while (mid < end && v[mid - 1] < v[mid]) ++mid;
  if (mid >= end) return;
  thread_local std::vector<T> merged;
  merged.clear();
  std::merge(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.begin() + static_cast<std::ptrdiff_t>(mid),
             v.begin() + static_cast<std::ptrdiff_t>(end), std::back_inserter(merged));
  std::copy(merged.begin(), merged.end(), v.begin());
}

// Where the pieces of a joined mask come from, per run of their union.
constexpr uint8_t kFromA = 1, kFromB = 2;

}  // namespace

// The work of plan(a, b) on the runs of the join box, up to the tests that name b alone: the
// bridge (hull pixels under a region above a, outside the masks), the union of the masks and
// the bridge with its 8-connected parts, which parts hold a pixel of a (they are the seed: b
// must lie in them, and they are what is kept of the bridge), and the seed's gaps along the
// rows joined into 4-connected parts; those that do not reach the box's edge are its holes.
struct detail::PairWork {
  Box box;                          // the join box; everything below is in its coordinates
  std::vector<core::Point> poly;    // the hull
  core::RunParts bridge;
  int64_t bridge_px = 0;
  core::RunParts all;               // the union's runs and parts
  std::vector<uint8_t> from;        // per run of `all`: kFromA, kFromB
  std::vector<int32_t> bridge_in;   // per bridge run: the run of `all` holding it
  std::vector<char> in_a;           // per part of `all`
  core::RunParts gaps;              // the seed's gaps
  std::vector<char> open;           // per part of `gaps`: reaches the box's edge
  int sy0 = 0, sy1 = -1, sx0 = 0, sx1 = -1;  // the seed's box, closed
  // Scratch of find_bridge and unite: the masks' runs on a row, the union's pieces on a row.
  std::vector<std::array<int32_t, 2>> masks;
  std::vector<std::array<int32_t, 3>> row;

  // Empty again for the next pair, keeping what the vectors hold room for: most pairs are
  // refused, and a thread plans thousands of them.
  void reset(const Box& b) {
    box = b;
    for (core::RunParts* rp : {&bridge, &all, &gaps}) {
      rp->runs.clear();
      rp->row_start.clear();
      rp->part.clear();
      rp->n = 0;
    }
    bridge_px = 0;
    from.clear();
    bridge_in.clear();
    in_a.clear();
    open.clear();
    sy0 = 0, sy1 = -1, sx0 = 0, sx1 = -1;
  }
};

namespace {

// The hull of the masks of a and b (b < 0: a alone) in the coordinates of `box`, from their
// corners; empty when there is none.
std::vector<core::Point> hull_of(const detail::JoinState& st, int a, int b, const Box& box) {
  static const std::vector<core::Point> none;
  const std::vector<core::Point>& ca = st.corners[static_cast<size_t>(a)];
  const std::vector<core::Point>& cb = b >= 0 ? st.corners[static_cast<size_t>(b)] : none;
  std::vector<core::Point> pts(ca.size() + cb.size());
  std::merge(ca.begin(), ca.end(), cb.begin(), cb.end(), pts.begin(), before_xy);
  for (core::Point& p : pts) p = {p.x - box.x0, p.y - box.y0};
  const auto hull_at = core::convex_hull(pts);
  std::vector<core::Point> poly;
  if (!hull_at) return poly;
  poly.reserve(hull_at->size());
  for (int i : *hull_at) poly.push_back(pts[static_cast<size_t>(i)]);
  return poly;
}

// Fills w.bridge with the bridge of a and b (b < 0: a alone) inside w.box under the hull
// w.poly, from the runs of the drawn hull less the masks' runs.
void find_bridge(const detail::JoinState& st, int a, int b, detail::PairWork& w) {
  const Box& box = w.box;
  const int bh = box.height(), bw = box.width();
  const detail::RowRuns hull = detail::drawn_polygon(w.poly, bh, bw);
  std::vector<Run>& out = w.bridge.runs;
  std::vector<int32_t>& start = w.bridge.row_start;
  start.assign(static_cast<size_t>(bh) + 1, 0);
  std::vector<std::array<int32_t, 2>>& masks = w.masks;  // a's and b's runs on a row
  for (int y = 0; y < bh; ++y) {
    const int i = y - hull.y0;
    if (i >= 0 && i < hull.rows() && hull.start[i] < hull.start[i + 1]) {
      masks.clear();
      for (int r : {a, b})
        if (r >= 0) each_span(st.runs[r], box.y0 + y, box.x0, [&](int x0, int x1) { masks.push_back({x0, x1}); });
      merge_sorted(masks);
      const int32_t* tr = st.top.row(box.y0 + y) + box.x0;
      // The bridge's runs among the hull pixels from x to e - 1.
      const auto scan = [&](int x, int e) {
        runs_above(tr, a, x, e, [&](int x0, int x1) {
          out.push_back(Run{x0, x1, 0});
          w.bridge_px += x1 - x0;
        });
      };
      for (int32_t k = hull.start[i]; k < hull.start[i + 1]; ++k) {
        const int lo = hull.spans[k][0], end = hull.spans[k][1];
        int x = lo;
        for (const auto& [m0, m1] : masks) {
          if (m1 <= x) continue;
          if (m0 >= end) break;
          if (m0 > x) scan(x, m0);
          x = m1;
        }
        if (x < end) scan(x, end);
      }
    }
    start[static_cast<size_t>(y) + 1] = static_cast<int32_t>(out.size());
  }
}

// The union of the masks and w.bridge, its parts, the seed and its gaps (see PairWork).
void unite(const detail::JoinState& st, int a, int b, detail::PairWork& w) {
  const Box& box = w.box;
  const int bh = box.height(), bw = box.width();
  core::RunParts& all = w.all;
  all.row_start.assign(static_cast<size_t>(bh) + 1, 0);
  w.bridge_in.reserve(w.bridge.runs.size());
  std::vector<std::array<int32_t, 3>>& row = w.row;  // x0, x1, source: kFromA, kFromB, or bridge run + 4
  for (int y = 0; y < bh; ++y) {
    row.clear();
    each_span(st.runs[a], box.y0 + y, box.x0, [&](int x0, int x1) { row.push_back({x0, x1, kFromA}); });
    if (b >= 0) each_span(st.runs[b], box.y0 + y, box.x0, [&](int x0, int x1) { row.push_back({x0, x1, kFromB}); });
    const std::size_t masks_end = row.size();
    for (int32_t k = w.bridge.row_start[y]; k < w.bridge.row_start[y + 1]; ++k)
      row.push_back({w.bridge.runs[k].x0, w.bridge.runs[k].x1, 4 + k});
    // Three sorted lists of runs that never overlap: a's, b's and the bridge's.
    merge_sorted(row, masks_end);
    merge_sorted(row);
    for (const auto& [x0, x1, src] : row) {
      if (all.runs.size() > static_cast<size_t>(all.row_start[y]) && all.runs.back().x1 == x0) {
        all.runs.back().x1 = x1;
      } else {
        all.runs.push_back(Run{x0, x1, 1});
        w.from.push_back(0);
      }
      if (src < 4) w.from.back() |= static_cast<uint8_t>(src);
      else w.bridge_in.push_back(static_cast<int32_t>(all.runs.size()) - 1);
    }
    all.row_start[static_cast<size_t>(y) + 1] = static_cast<int32_t>(all.runs.size());
  }
  core::link_runs(all, 8);
  w.in_a.assign(static_cast<size_t>(all.n) + 1, 0);
  for (size_t i = 0; i < all.runs.size(); ++i)
    if (w.from[i] & kFromA) w.in_a[all.part[i]] = 1;
  core::RunParts& gaps = w.gaps;
  gaps.row_start.assign(static_cast<size_t>(bh) + 1, 0);
  w.sy0 = bh, w.sy1 = -1, w.sx0 = bw, w.sx1 = -1;
  for (int y = 0; y < bh; ++y) {
    int x = 0;
    for (int32_t i = all.row_start[y]; i < all.row_start[y + 1]; ++i) {
      if (!w.in_a[all.part[i]]) continue;
      const Run& r = all.runs[i];
      if (r.x0 > x) gaps.runs.push_back(Run{x, r.x0, 0});
      x = r.x1;
      w.sy0 = std::min(w.sy0, y), w.sy1 = y;
      w.sx0 = std::min(w.sx0, r.x0), w.sx1 = std::max(w.sx1, r.x1);
    }
    if (x < bw) gaps.runs.push_back(Run{x, bw, 0});
    gaps.row_start[static_cast<size_t>(y) + 1] = static_cast<int32_t>(gaps.runs.size());
  }
  core::link_runs(gaps, 4);
  w.open.assign(static_cast<size_t>(gaps.n) + 1, 0);
  for (int y = 0; y < bh; ++y)
    for (int32_t i = gaps.row_start[y]; i < gaps.row_start[y + 1]; ++i) {
      const Run& r = gaps.runs[i];
      if (y == 0 || y == bh - 1 || r.x0 == 0 || r.x1 == bw) w.open[gaps.part[i]] = 1;
    }
}

// A pixel of the holes (its run and column) that lies under no region above `pos`; run -1
// for none.
struct Low {
  int32_t run = -1;
  int x = 0;
};
Low uncovered_hole(const detail::JoinState& st, const detail::PairWork& w, int pos) {
  for (int y = 0; y < w.box.height(); ++y) {
    const int32_t* tr = st.top.row(w.box.y0 + y) + w.box.x0;
    for (int32_t i = w.gaps.row_start[y]; i < w.gaps.row_start[y + 1]; ++i) {
      if (w.open[w.gaps.part[i]]) continue;
      for (int x = w.gaps.runs[i].x0; x < w.gaps.runs[i].x1; ++x)
        if (!(tr[x] > pos)) return Low{i, x};
    }
  }
  return Low{};
}

// Whether every pixel of the kept bridge lies under a region above `pos`.
bool bridge_above(const detail::JoinState& st, const detail::PairWork& w, int pos) {
  for (int y = 0; y < w.box.height(); ++y) {
    const int32_t* tr = st.top.row(w.box.y0 + y) + w.box.x0;
    for (int32_t k = w.bridge.row_start[y]; k < w.bridge.row_start[y + 1]; ++k) {
      if (!w.in_a[w.all.part[w.bridge_in[k]]]) continue;
      for (int x = w.bridge.runs[k].x0; x < w.bridge.runs[k].x1; ++x)
        if (!(tr[x] > pos)) return false;
    }
  }
  return true;
}

// The runs (rows y0 .. y0 + rows - 1, box columns) of a set of pixel runs given as y, x0, x1
// (on those rows): sorted per row, touching ones merged. They are counted out by row and
// sorted along each row, which orders them as one sort of them all would, for less: a large
// hole's ring holds many.
core::RunParts rows_of(const std::vector<std::array<int32_t, 3>>& spans, int y0, int rows) {
  std::vector<int32_t> at(static_cast<size_t>(rows) + 1, 0);
  for (const auto& s : spans) ++at[static_cast<size_t>(s[0] - y0) + 1];
  for (int y = 0; y < rows; ++y) at[static_cast<size_t>(y) + 1] += at[static_cast<size_t>(y)];
  std::vector<std::array<int32_t, 2>> sorted(spans.size());
  {
    std::vector<int32_t> fill(at.begin(), at.end() - 1);
    for (const auto& s : spans) sorted[static_cast<size_t>(fill[static_cast<size_t>(s[0] - y0)]++)] = {s[1], s[2]};
  }
  core::RunParts rp;
  rp.row_start.assign(static_cast<size_t>(rows) + 1, 0);
  for (int y = 0; y < rows; ++y) {
    const auto first_span = sorted.begin() + at[static_cast<size_t>(y)], last_span = sorted.begin() + at[static_cast<size_t>(y) + 1];
    std::sort(first_span, last_span);
    const size_t first = rp.runs.size();
    for (auto it = first_span; it != last_span; ++it) {
      if (rp.runs.size() > first && rp.runs.back().x1 >= (*it)[0])
        rp.runs.back().x1 = std::max(rp.runs.back().x1, (*it)[1]);
      else
        rp.runs.push_back(Run{(*it)[0], (*it)[1], 1});
    }
    rp.row_start[static_cast<size_t>(y) + 1] = static_cast<int32_t>(rp.runs.size());
  }
  return rp;
}

// The run of row y of `rp` (rows from 0) holding column x, or -1.
int32_t run_at(const core::RunParts& rp, int y, int x) {
  const Run* r0 = rp.runs.data() + rp.row_start[y];
  const Run* r1 = rp.runs.data() + rp.row_start[y + 1];
  const Run* r = std::upper_bound(r0, r1, x, [](int v, const Run& q) { return v < q.x0; });
  return r != r0 && (r - 1)->x1 > x ? static_cast<int32_t>((r - 1) - rp.runs.data()) : -1;
}

// For a hole holding a pixel under no region above a (`low`): the pixels whose staying in the
// union keeps that pixel in a hole, so that the pair stays refused while they and the hole's
// own pixels keep their side of a. Those are the hole's outer ring (the part, 8-connected, of
// the union's pixels 4-adjacent to the hole that holds the one above its first pixel, which
// the outside reaches) and a path of the union's runs from the ring to a. False when the ring
// does not shut the pixel in.
bool hole_witness(const detail::PairWork& w, Low low, detail::Refusal& why) {
  const int part = w.gaps.part[static_cast<size_t>(low.run)];
  const int bh = w.box.height();
  std::vector<std::array<int32_t, 3>> hole, ring;
  for (int y = 0; y < bh; ++y)
    for (int32_t i = w.gaps.row_start[y]; i < w.gaps.row_start[y + 1]; ++i)
      if (w.gaps.part[i] == part) hole.push_back({y, w.gaps.runs[i].x0, w.gaps.runs[i].x1});
  // The hole's runs are in raster order; it reaches no edge of the box.
  const int hy0 = hole.front()[0], hy1 = hole.back()[0] + 1;
  int hx0 = hole.front()[1], hx1 = hole.front()[2];
  for (const auto& h : hole) hx0 = std::min(hx0, h[1]), hx1 = std::max(hx1, h[2]);
  const core::RunParts in_hole = rows_of(hole, hy0, hy1 - hy0);
  for (const auto& [y, x0, x1] : hole) {
    ring.push_back({y, x0 - 1, x0});
    ring.push_back({y, x1, x1 + 1});
    for (const int yy : {y - 1, y + 1}) {
      // [x0, x1) on row yy less the hole's runs there.
      int x = x0;
      if (yy >= hy0 && yy < hy1)
        for (int32_t k = in_hole.row_start[yy - hy0]; k < in_hole.row_start[yy - hy0 + 1]; ++k) {
          const Run& r = in_hole.runs[k];
          if (r.x1 <= x) continue;
          if (r.x0 >= x1) break;
          if (r.x0 > x) ring.push_back({yy, x, r.x0});
          x = std::max(x, r.x1);
        }
      if (x < x1) ring.push_back({yy, x, x1});
    }
  }
  core::RunParts around = rows_of(ring, hy0 - 1, hy1 - hy0 + 2);
  core::link_runs(around, 8);
  // The pixel above the hole's first one lies outside, so its part is the outer ring.
  const int tx = hole.front()[1];
  const int32_t top_run = run_at(around, 0, tx);
  if (top_run < 0) return false;
  const int outer = around.part[static_cast<size_t>(top_run)];
  int ly = 0;  // the row of the pixel under no region above a
  while (w.gaps.row_start[static_cast<size_t>(ly) + 1] <= low.run) ++ly;
  // That the ring shuts the pixel in is made sure of, not taken for granted: the ring's gaps
  // within its box grown by one, 4-connected, must not take the pixel out to that box's edge.
  {
    const int fy0 = hy0 - 2, fx0 = hx0 - 2, fx1 = hx1 + 2, rows = hy1 - hy0 + 4;
    core::RunParts gaps;
    gaps.row_start.assign(static_cast<size_t>(rows) + 1, 0);
    for (int r = 0; r < rows; ++r) {
      int x = fx0;
      const int ar = r - 1;  // the ring's row
      if (ar >= 0 && ar + 1 < static_cast<int>(around.row_start.size()))
        for (int32_t i = around.row_start[ar]; i < around.row_start[ar + 1]; ++i) {
          if (around.part[i] != outer) continue;
          if (around.runs[i].x0 > x) gaps.runs.push_back(Run{x, around.runs[i].x0, 0});
          x = around.runs[i].x1;
        }
      if (x < fx1) gaps.runs.push_back(Run{x, fx1, 0});
      gaps.row_start[static_cast<size_t>(r) + 1] = static_cast<int32_t>(gaps.runs.size());
    }
    core::link_runs(gaps, 4);
    const int32_t at = run_at(gaps, ly - fy0, low.x);
    if (at < 0) return false;
    const int inside = gaps.part[static_cast<size_t>(at)];
    for (int r = 0; r < rows; ++r)
      for (int32_t i = gaps.row_start[r]; i < gaps.row_start[r + 1]; ++i)
        if (gaps.part[i] == inside && (r == 0 || r == rows - 1 || gaps.runs[i].x0 == fx0 || gaps.runs[i].x1 == fx1))
          return false;
  }
  why.ring.clear();
  for (int y = 0; y + 1 < static_cast<int>(around.row_start.size()); ++y)
    for (int32_t i = around.row_start[y]; i < around.row_start[y + 1]; ++i)
      if (around.part[i] == outer) why.ring.push_back({w.box.y0 + hy0 - 1 + y, w.box.x0 + around.runs[i].x0, w.box.x0 + around.runs[i].x1});
  // Breadth first over the union's runs (8-adjacent on neighbouring rows) from the run above
  // the hole to one holding a pixel of a.
  const int32_t from = run_at(w.all, hy0 - 1, tx);
  if (from < 0) return false;
  const size_t n = w.all.runs.size();
  std::vector<int32_t> row(n), came(n, -1);
  for (int y = 0; y < bh; ++y)
    for (int32_t i = w.all.row_start[y]; i < w.all.row_start[y + 1]; ++i) row[static_cast<size_t>(i)] = y;
  std::vector<int32_t> queue{from};
  came[static_cast<size_t>(from)] = from;
  int32_t found = -1;
  for (size_t q = 0; q < queue.size() && found < 0; ++q) {
    const int32_t i = queue[q];
    if (w.from[static_cast<size_t>(i)] & kFromA) {
      found = i;
      break;
    }
    const Run& r = w.all.runs[static_cast<size_t>(i)];
    for (const int yy : {row[static_cast<size_t>(i)] - 1, row[static_cast<size_t>(i)] + 1}) {
      if (yy < 0 || yy >= bh) continue;
      const Run* r0 = w.all.runs.data() + w.all.row_start[yy];
      const Run* r1 = w.all.runs.data() + w.all.row_start[yy + 1];
      for (const Run* o = std::lower_bound(r0, r1, r.x0, [](const Run& v, int x) { return v.x1 < x; });
           o != r1 && o->x0 <= r.x1; ++o) {
        const int32_t k = static_cast<int32_t>(o - w.all.runs.data());
        if (came[static_cast<size_t>(k)] >= 0) continue;
        came[static_cast<size_t>(k)] = i;
        queue.push_back(k);
      }
    }
  }
  if (found < 0) return false;
  for (int32_t i = found;; i = came[static_cast<size_t>(i)]) {
    const Run& r = w.all.runs[static_cast<size_t>(i)];
    why.ring.push_back({w.box.y0 + row[static_cast<size_t>(i)], w.box.x0 + r.x0, w.box.x0 + r.x1});
    if (i == from) break;
  }
  std::sort(why.ring.begin(), why.ring.end());
  why.hole = Box{w.box.y0 + hy0, w.box.x0 + hx0, w.box.y0 + hy1, w.box.x0 + hx1};
  why.y = w.box.y0 + ly, why.x = w.box.x0 + low.x;
  why.kind = detail::Refusal::Kind::Hole;
  return true;
}

}  // namespace

bool detail::JoinState::clash(int a, int b, int moving) const {
  // Only a region whose box meets the moving one's can overlap it; each is looked at in the
  // cell that holds the corner of the two boxes' common part.
  const Box& mb = regs[moving].sl;
  const auto [cy0, cx0, cy1, cx1] = cell_span(mb);
  for (int cy = cy0; cy <= cy1; ++cy)
    for (int cx = cx0; cx <= cx1; ++cx) {
      const std::vector<int32_t>& c = cells[static_cast<size_t>(cy) * static_cast<size_t>(cells_x) + static_cast<size_t>(cx)];
      for (auto it = std::upper_bound(c.begin(), c.end(), a); it != c.end() && *it < b; ++it) {
        const int j = *it;
        const Box& bj = regs[j].sl;
        if (removed[j] || !meet(bj, mb)) continue;
        const std::array<int, 4> first = cell_span(Box{std::max(bj.y0, mb.y0), std::max(bj.x0, mb.x0), std::min(bj.y1, mb.y1), std::min(bj.x1, mb.x1)});
        if (first[0] == cy && first[1] == cx && overlap(j, moving)) return true;
      }
    }
  return false;
}

std::optional<detail::JoinPlan> detail::JoinState::plan(int a, int b, Refusal* why) const {
  Refusal ignored;
  Refusal& no = why ? *why : ignored;
  no = Refusal{};
  if (!within_reach(a, b) || overlap(a, b)) return std::nullopt;
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  // One scratch per thread, emptied for each pair (plan runs on many threads at once).
  thread_local PairWork w;
  w.reset(join_box(a, b));
  // The hull of the two masks (_hull_mask of their union) from their corners. Only its pixels
  // outside both masks can bridge them, so the masks themselves need not be drawn into it.
  w.poly = hull_of(*this, a, b, w.box);
  if (w.poly.empty()) return std::nullopt;  // no hull: the union alone, which bridges nothing
  no.kind = Refusal::Kind::Bridge;
  find_bridge(*this, a, b, w);
  if (w.bridge.runs.empty()) return std::nullopt;
  unite(*this, a, b, w);
  for (size_t i = 0; i < w.all.runs.size(); ++i)
    if ((w.from[i] & kFromB) && !w.in_a[w.all.part[i]]) return std::nullopt;
  // The pixels the join adds are the holes and the kept bridge; every bridge pixel lies under
  // a region above a, and what lies above b lies above a. The region that moves to the other's
  // place must not pass through a region between them.
  no.kind = Refusal::Kind::Other;
  const Low low = uncovered_hole(*this, w, a);
  if (low.run >= 0) {
    if (!hole_witness(w, low, no)) {
      no = Refusal{};
      no.kind = Refusal::Kind::Other;
    }
    return std::nullopt;
  }
  int place = -1;
  if (!clash(a, b, b)) place = a;
  else if (uncovered_hole(*this, w, b).run < 0 && bridge_above(*this, w, b) && !clash(a, b, a)) place = b;
  if (place < 0) return std::nullopt;
  // The bridge must be thin: of all the tests the one that costs most, so it comes last.
  const int side = std::max(std::min(ba.height(), ba.width()), std::min(bb.height(), bb.width()));
  std::array<int, 2> deep{-1, -1};
  if (thicker(w.bridge, w.box.width(), JOIN_THIN * side, &deep)) {
    if (deep[0] >= 0) {
      no.kind = Refusal::Kind::Thick;
      no.y = w.box.y0 + deep[0], no.x = w.box.x0 + deep[1];
      no.least = least_above(JOIN_THIN * side);
    }
    return std::nullopt;
  }

  // The joined mask: the seed and its holes, cut to the seed's box (the holes lie inside it).
  const int sy0 = w.sy0, sy1 = w.sy1 + 1, sx0 = w.sx0, sx1 = w.sx1;
  Mask cut(sy1 - sy0, sx1 - sx0, 1, 0);
  for (int y = sy0; y < sy1; ++y) {
    uint8_t* o = cut.row(y - sy0) - sx0;
    for (int32_t i = w.all.row_start[y]; i < w.all.row_start[y + 1]; ++i)
      if (w.in_a[w.all.part[i]]) std::fill(o + w.all.runs[i].x0, o + w.all.runs[i].x1, uint8_t{1});
    for (int32_t i = w.gaps.row_start[y]; i < w.gaps.row_start[y + 1]; ++i)
      if (!w.open[w.gaps.part[i]]) std::fill(o + w.gaps.runs[i].x0, o + w.gaps.runs[i].x1, uint8_t{1});
  }
  // Its runs: the seed's runs, each joined to the next across a hole between them (the gaps
  // that reach no edge lie between two of the seed's runs).
  RowRuns rr;
  rr.y0 = w.box.y0 + sy0;
  rr.start.reserve(static_cast<size_t>(sy1 - sy0) + 1);
  for (int y = sy0; y < sy1; ++y) {
    const size_t first = rr.spans.size();
    int32_t g = w.gaps.row_start[y];
    for (int32_t i = w.all.row_start[y]; i < w.all.row_start[y + 1]; ++i) {
      if (!w.in_a[w.all.part[i]]) continue;
      const int x0 = w.all.runs[i].x0, x1 = w.all.runs[i].x1;
      while (g < w.gaps.row_start[y + 1] && w.gaps.runs[g].x1 < x0) ++g;
      const bool joins = rr.spans.size() > first && g < w.gaps.row_start[y + 1] && w.gaps.runs[g].x1 == x0 &&
                         !w.open[w.gaps.part[g]];
      if (joins) rr.spans.back()[1] = w.box.x0 + x1;
      else rr.spans.push_back({w.box.x0 + x0, w.box.x0 + x1});
    }
    rr.start.push_back(static_cast<int32_t>(rr.spans.size()));
  }
  return JoinPlan{a, b, place, w.box, std::move(cut), Box{w.box.y0 + sy0, w.box.x0 + sx0, w.box.y0 + sy1, w.box.x0 + sx1},
                  std::move(rr)};
}

bool detail::JoinState::may_change(int m, int o, const Refusal& why, int gone) const {
  // The answer reads `top` only inside the hull of the two masks, and there only whether a
  // value lies above m and above o; the refusals other than Other read only the first.
  const auto flips = [&](int v) { return changed.lo <= v && v < changed.hi; };
  // This runs for every refused pair after every join, so what needs neither region's box
  // nor the refusal's own pixels is settled first.
  if (why.kind == Refusal::Kind::Masks) return false;
  if (why.kind != Refusal::Kind::Other && (changed.box.empty() || !flips(m))) return false;
  const auto both = [&] {
    const Box& bm = regs[m].sl;
    const Box& bo = regs[o].sl;
    return Box{std::min(bm.y0, bo.y0), std::min(bm.x0, bo.x0), std::max(bm.y1, bo.y1), std::max(bm.x1, bo.x1)};
  };
  // Whether a changed pixel in `box` (or meeting `hits`) went from above m to not (down) or
  // the other way (up).
  const auto moved = [&](const Box& box, bool down, auto&& hits) {
    if (changed.box.empty() || !flips(m) || !meet(box, changed.box)) return false;
    for (const Change& c : changes) {
      if (down ? !(c.was > m && c.now <= m) : !(c.was <= m && c.now > m)) continue;
      if (c.y >= box.y0 && c.y < box.y1 && c.x0 < box.x1 && box.x0 < c.x1 && hits(c)) return true;
    }
    return false;
  };
  const auto any = [](const Change&) { return true; };
  switch (why.kind) {
    case Refusal::Kind::Masks:
      return false;
    case Refusal::Kind::Bridge:  // the union can only lose pixels: b stays apart, the bridge empty
      return moved(both(), false, any);
    case Refusal::Kind::Hole: {
      // The ring is sorted by row: its columns matter only when its rows meet the change.
      const bool rows_meet = !why.ring.empty() && why.ring.front()[0] < changed.box.y1 &&
                             changed.box.y0 <= why.ring.back()[0];
      if (!rows_meet) return moved(why.hole, false, any);
      Box ring{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
      for (const auto& [y, x0, x1] : why.ring)
        ring = Box{std::min(ring.y0, y), std::min(ring.x0, x0), std::max(ring.y1, y + 1), std::max(ring.x1, x1)};
      const auto on_ring = [&](const Change& c) {
        const auto at = std::lower_bound(why.ring.begin(), why.ring.end(), std::array<int32_t, 3>{c.y, std::numeric_limits<int32_t>::min(), 0});
        for (auto r = at; r != why.ring.end() && (*r)[0] == c.y; ++r)
          if ((*r)[1] < c.x1 && c.x0 < (*r)[2]) return true;
        return false;
      };
      return moved(ring, true, on_ring) || moved(why.hole, false, any);
    }
    case Refusal::Kind::Thick: {
      int64_t r = 0;
      while ((r + 1) * (r + 1) < why.least) ++r;
      const Box disc{why.y - static_cast<int>(r), why.x - static_cast<int>(r), why.y + static_cast<int>(r) + 1, why.x + static_cast<int>(r) + 1};
      const auto in_disc = [&](const Change& c) {
        const int64_t dy = c.y - why.y, room = why.least - 1 - dy * dy;
        if (room < 0) return false;
        int64_t half = static_cast<int64_t>(std::sqrt(static_cast<double>(room)));
        while (half * half > room) --half;
        while ((half + 1) * (half + 1) <= room) ++half;
        return c.x0 <= why.x + half && why.x - half < c.x1;
      };
      return moved(disc, true, in_disc);
    }
    case Refusal::Kind::Other:
      break;
  }
  if ((flips(m) || flips(o)) && !changed.box.empty() && meet(both(), changed.box)) return true;
  // The regions between the two that overlap either one decide where the kept one may lie.
  // The removed one no longer counts; the kept one has only grown, which refuses more.
  return m < gone && gone < o && (overlap(gone, m) || overlap(gone, o));
}

namespace {

// Whether the edges of the hull `poly` (picture coordinates), drawn as a pair's plan draws it
// in its join box `box`, set pixel (y, x): edges are drawn as thin lines, which set some pixels
// just outside the polygon. Each edge near the pixel is drawn alone into the few rows around
// it; a line drawn shifted by an even number of pixels sets the same pixels shifted (its
// rounding goes half to even).
bool on_outline(const std::vector<core::Point>& poly, const Box& box, int y, int x) {
  // (The plan draws the hull with its vertices less the box's corner.)
  const auto even_below = [](int v) { return v - (((v % 2) + 2) % 2); };
  const int by = y - box.y0, bx = x - box.x0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const core::Point p{poly[i].x - box.x0, poly[i].y - box.y0};
    const core::Point& n = poly[(i + 1) % poly.size()];
    const core::Point q{n.x - box.x0, n.y - box.y0};
    if (by < std::min(p.y, q.y) - 1 || by > std::max(p.y, q.y) + 1 || bx < std::min(p.x, q.x) - 1 ||
        bx > std::max(p.x, q.x) + 1)
      continue;
    const int sx = even_below(static_cast<int>(std::min(p.x, q.x)) - 1), sy = even_below(by - 1);
    Mask rows(by + 2 - sy, static_cast<int>(std::max(p.x, q.x)) + 2 - sx, 1, 0);
    const core::Point shift{static_cast<double>(sx), static_cast<double>(sy)};
    core::draw_line(rows, p - shift, q - shift, 1);
    if (rows(by - sy, bx - sx)) return true;
  }
  return false;
}

// Where row y meets the convex polygon `poly` (whole vertices) or its edges: columns
// lo .. hi, lo > hi for none. A crossing that falls on a whole column is worked out exactly
// (a quotient of whole numbers that is whole comes out exact).
std::array<double, 2> row_span(const std::vector<core::Point>& poly, int y) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i < poly.size(); ++i) {
    const core::Point& p = poly[i];
    const core::Point& q = poly[(i + 1) % poly.size()];
    if (y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
    if (p.y == q.y) {
      lo = std::min({lo, p.x, q.x}), hi = std::max({hi, p.x, q.x});
    } else {
      const double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
      lo = std::min(lo, x), hi = std::max(hi, x);
    }
  }
  return {lo, hi};
}

}  // namespace

bool detail::in_drawn_hull(const std::vector<core::Point>& poly, const Box& box, int y, int x) {
  // Drawing sets every pixel inside the polygon or on its edges, and the lines of its edges.
  const auto [lo, hi] = row_span(poly, y);
  return (lo <= x && x <= hi) || on_outline(poly, box, y, x);
}

bool detail::JoinState::still_refused(int m, int o, const Refusal& why) const {
  if (why.kind != Refusal::Kind::Hole) return false;
  // Whether picture row y of region r holds column x.
  const auto holds = [&](int r, int y, int x) {
    bool in = false;
    each_span(runs[r], y, 0, [&](int x0, int x1) { in |= x0 <= x && x < x1; });
    return in;
  };
  // The hole's pixel must lie outside both masks and under no region above m.
  if (holds(m, why.y, why.x) || holds(o, why.y, why.x) || top(why.y, why.x) > m) return false;
  // Every pixel of the ring must lie in the union: in a mask, or a bridge pixel: above m and in
  // the drawn hull (inside it or on its edges, where it sets every pixel, or on an edge's line).
  const std::vector<core::Point> poly = hull_of(*this, m, o, Box{0, 0, H, W});
  if (poly.empty()) return false;
  const Box box = join_box(m, o);
  std::array<double, 2> span{0, -1};
  // The masks' pixels on the ring's row (the ring is sorted by row): its runs skip them.
  std::vector<std::array<int32_t, 2>> masks;
  for (size_t r = 0; r < why.ring.size(); ++r) {
    const auto& [y, x0, x1] = why.ring[r];
    if (r == 0 || why.ring[r - 1][0] != y) {
      span = row_span(poly, y);
      masks.clear();
      for (int q : {m, o}) each_span(runs[q], y, 0, [&](int a0, int a1) { masks.push_back({a0, a1}); });
      merge_sorted(masks);
    }
    const int32_t* tr = top.row(y);
    size_t k = 0;
    for (int x = x0; x < x1;) {
      while (k < masks.size() && masks[k][1] <= x) ++k;
      if (k < masks.size() && masks[k][0] <= x) {
        x = masks[k][1];
        continue;
      }
      const int e = std::min(x1, k < masks.size() ? masks[k][0] : x1);
      for (; x < e; ++x)
        if (!(tr[x] > m) || (!(span[0] <= x && x <= span[1]) && !on_outline(poly, box, y, x))) return false;
    }
  }
  return true;
}

int detail::JoinState::apply(JoinPlan&& p) {
  const int a = p.a, b = p.b, place = p.place;
  const std::array<double, 3> rgb = own[a] >= own[b] ? regs[a].rgb : regs[b].rgb;
  int gone = place == a ? b : a;
  file(place, regs[place].sl, false);
  file(gone, regs[gone].sl, false);
  file(place, p.at, true);
  regs[place] = Region{regs[place].area, p.at, std::move(p.merged), rgb};
  runs[static_cast<size_t>(place)] = std::move(p.runs);
  corners[static_cast<size_t>(place)] = corners_of(runs[static_cast<size_t>(place)]);
  removed[gone] = 1;
  own[place] = own[a] + own[b];

  // `top` holds the highest live region at every pixel. Only the joined mask's pixels can
  // change: they hold every pixel of the removed region and of the kept one. Where the removed
  // region was on top, nothing between the two covers the pixel (else the move would have
  // clashed) and nothing above it does, so the kept region is on top now; elsewhere the kept
  // region is on top where it lies above what was. The changed pixels are kept as runs of one
  // old and one new value.
  const Region& kept = regs[place];
  changes.clear();
  int y0 = kept.sl.height(), y1 = -1, x0 = kept.sl.width(), x1 = -1;
  int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
  const RowRuns& kr = runs[static_cast<size_t>(place)];
  for (int y = 0; y < kr.rows(); ++y) {
    const int py = kr.y0 + y;
    int32_t* tr = top.row(py);
    for (int32_t k = kr.start[y]; k < kr.start[y + 1]; ++k)
      for (int px = kr.spans[k][0], e = kr.spans[k][1]; px < e; ++px) {
        // Pixels under a region above the kept one, other than the removed one, stay, and so do
        // those of the kept one: a pixel changes when it was the removed region's or one below.
        px = next_lower_or(tr, px, e, place, gone);
        if (px == e) break;
        const int32_t was = tr[px];
        const int32_t now = place;
        tr[px] = now;
        if (!changes.empty() && changes.back().y == py && changes.back().x1 == px && changes.back().was == was &&
            changes.back().now == now)
          ++changes.back().x1;
        else
          changes.push_back(Change{py, px, px + 1, was, now});
        const int x = px - kept.sl.x0;
        y0 = std::min(y0, y), y1 = y, x0 = std::min(x0, x), x1 = std::max(x1, x);
        lo = std::min({lo, was, now}), hi = std::max({hi, was, now});
      }
  }
  changed = y1 < 0 ? TopChange{}
                   : TopChange{Box{kept.sl.y0 + y0, kept.sl.x0 + x0, kept.sl.y0 + y1 + 1, kept.sl.x0 + x1 + 1}, lo, hi};
  return gone;
}

namespace {

using Pair = std::pair<int, int>;

}  // namespace

std::vector<std::pair<int, int>> detail::near_pairs(const std::vector<Region>& regs, const std::vector<int>& alive) {
  std::vector<Pair> out;
  const int n = static_cast<int>(alive.size());
  const auto box = [&](int i) -> const Box& { return regs[static_cast<size_t>(alive[static_cast<size_t>(i)])].sl; };
  bool flat = n < 2;
  for (int i = 0; i < n && !flat; ++i) flat = box(i).empty();
  // An empty box may be within reach of boxes that share no cell with it: such an ink is
  // left to the walk over every pair.
  if (flat) {
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q)
        if (reach(box(p), box(q))) out.push_back({alive[p], alive[q]});
    return out;
  }
  // reach grows one box by g = int(0.3 * the longest side of either) + 2, the larger of the two
  // regions' own margins. So each pair is found from the region of the larger margin (the
  // earlier one on a tie), as a box meeting its box grown by its own margin: the boxes are
  // filed by cells of the plane they span, each looked at in the cell of the meeting's corner.
  constexpr int kCell = 32;
  std::vector<int> margin(static_cast<size_t>(n));
  Box all = box(0);
  for (int i = 0; i < n; ++i) {
    const Box& b = box(i);
    margin[static_cast<size_t>(i)] = static_cast<int>(std::max(b.height(), b.width()) * 0.3) + 2;
    all = Box{std::min(all.y0, b.y0), std::min(all.x0, b.x0), std::max(all.y1, b.y1), std::max(all.x1, b.x1)};
  }
  const int cw = (all.width() + kCell - 1) / kCell, ch = (all.height() + kCell - 1) / kCell;
  const auto cells = [&](const Box& b) {
    return std::array<int, 4>{(std::clamp(b.y0, all.y0, all.y1 - 1) - all.y0) / kCell,
                              (std::clamp(b.x0, all.x0, all.x1 - 1) - all.x0) / kCell,
                              (std::clamp(b.y1 - 1, all.y0, all.y1 - 1) - all.y0) / kCell,
                              (std::clamp(b.x1 - 1, all.x0, all.x1 - 1) - all.x0) / kCell};
  };
  // The boxes by cell, counted out: cell c holds ids[first[c]] .. ids[first[c + 1] - 1].
  std::vector<int32_t> first(static_cast<size_t>(cw) * static_cast<size_t>(ch) + 1, 0), ids;
  const auto each_cell = [&](const Box& b, auto&& f) {
    const auto [y0, x0, y1, x1] = cells(b);
    for (int cy = y0; cy <= y1; ++cy)
      for (int cx = x0; cx <= x1; ++cx) f(cy, cx, static_cast<size_t>(cy) * static_cast<size_t>(cw) + static_cast<size_t>(cx));
  };
  for (int i = 0; i < n; ++i) each_cell(box(i), [&](int, int, size_t c) { ++first[c + 1]; });
  for (size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
  ids.resize(static_cast<size_t>(first.back()));
  {
    std::vector<int32_t> fill(first.begin(), first.end() - 1);
    for (int i = 0; i < n; ++i) each_cell(box(i), [&](int, int, size_t c) { ids[static_cast<size_t>(fill[c]++)] = i; });
  }
  for (int p = 0; p < n; ++p) {
    const Box& bp = box(p);
    const int g = margin[static_cast<size_t>(p)];
    const Box grown{bp.y0 - g, bp.x0 - g, bp.y1 + g, bp.x1 + g};
    each_cell(grown, [&](int cy, int cx, size_t c) {
      for (int32_t k = first[c]; k < first[c + 1]; ++k) {
        const int q = ids[static_cast<size_t>(k)];
        const int gq = margin[static_cast<size_t>(q)];
        if (q == p || gq > g || (gq == g && q < p)) continue;
        const Box& bq = box(q);
        if (!meet(grown, bq)) continue;
        const auto corner = cells(Box{std::max(grown.y0, bq.y0), std::max(grown.x0, bq.x0), std::min(grown.y1, bq.y1), std::min(grown.x1, bq.x1)});
        if (corner[0] != cy || corner[1] != cx || !reach(bp, bq)) continue;
        out.push_back(p < q ? Pair{alive[static_cast<size_t>(p)], alive[static_cast<size_t>(q)]}
                            : Pair{alive[static_cast<size_t>(q)], alive[static_cast<size_t>(p)]});
      }
    });
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// One ink's joins in the plain order's outcome: that order tries the pairs (p, q) of the live
// regions lexicographically, joins the first pair that can be joined and starts again from the
// first pair, until a whole round joins nothing. Re-trying every refused pair after each join
// made busy pictures quadratic in the regions (and more). A refused pair's answer depends only
// on the two masks, on the regions between them that overlap either, and on whether `top`
// lies above each of the two inside their hull; a join changes `top` only where the kept mask
// lies (the changes it records). So a refused pair needs another try only when it involves the
// kept region or may_change says the join touched what its refusal rests on; every other pair
// stays refused. Keeping the pairs still to try in lexicographic order and always trying the
// smallest gives the same joins in the same order.
void join_ink(detail::JoinState& st, std::vector<int> alive, const std::vector<Pair>& start) {
  const auto pair = [](int a, int b) { return a < b ? Pair{a, b} : Pair{b, a}; };
  // Pairs out of reach are refused by their boxes alone; only the near ones are ever tried.
  std::vector<std::vector<int>> near(st.regs.size());
  std::set<Pair> pending(start.begin(), start.end());
  for (const auto& [p, q] : start) {
    near[p].push_back(q);
    near[q].push_back(p);
  }
  std::map<Pair, detail::Refusal> refused;  // tried, with what would have to change
  // The refused pairs of kind Other. A refusal of another kind can change only when the join
  // flipped whether `top` lies above its lower region (may_change), so for lower regions in
  // changed.lo .. changed.hi - 1: after a join only that range of `refused` is looked at, and
  // these pairs.
  std::set<Pair> refused_other;
  const auto refuse = [&](const Pair& pr, detail::Refusal&& why) {
    if (why.kind == detail::Refusal::Kind::Other) refused_other.insert(pr);
    refused.emplace(pr, std::move(why));
  };
  const auto forget = [&](int r) {
    for (int m : near[r]) {
      std::erase(near[m], r);
      pending.erase(pair(m, r));
      refused.erase(pair(m, r));
      refused_other.erase(pair(m, r));
    }
    near[r].clear();
  };
  // The boxes of the live regions, side by side with `alive`: after each join the kept region's
  // pairs are looked for among all of them, which a walk over the regions themselves makes a
  // walk over scattered memory.
  std::vector<Box> boxes;
  boxes.reserve(alive.size());
  for (int r : alive) boxes.push_back(st.regs[r].sl);
  // Per region, the last hole that refused one of its pairs with it as the lower one: a hole
  // that lies under a large region's hull often refuses its other pairs too.
  std::map<int, detail::Refusal> hole_of;
  const auto held_by_hole = [&](int a, int b) {
    const auto h = hole_of.find(a);
    return h != hole_of.end() && st.still_refused(a, b, h->second);
  };
  // Most pairs are refused, and planning only reads the state: the next pairs in order are
  // planned side by side against the state as it stands, and the plans are taken one by one in
  // the order of the pairs, just as the loop would make them. A plan reads the state only
  // inside its join box (the two masks, the regions between them there and `top`), and a join
  // changes the state only inside the boxes of its pair and of the joined mask: the plans made
  // ahead whose pairs and join boxes it leaves alone are what planning them again would give,
  // and are kept (their pairs stay pending); the others are dropped. A pair that the last hole
  // of its lower region refuses already is left unplanned, and planned in its turn only if the
  // hole no longer refuses it then.
  struct Ahead {
    std::optional<detail::JoinPlan> plan;
    detail::Refusal why;
    bool held = false;  // refused by the last hole of its lower region, not planned
  };
  std::map<Pair, Ahead> ahead;
  const std::size_t batch = static_cast<std::size_t>(std::max(1, core::thread_budget()));
  std::vector<Pair> todo;
  std::vector<Ahead> made;
  std::vector<std::pair<Pair, detail::Refusal>> retry;
  std::vector<char> holds;
  std::vector<Ahead> again;
  // The answer to pair pr as its turn would give it: `ask_hole` for a pair whose hole has not
  // been asked yet. What the hole's refusal reads lies inside the pair's join box: it holds
  // until a join drops the answer, as it drops plans.
  const auto answer = [&](const Pair& pr, bool ask_hole, Ahead& h) {
    if (ask_hole && held_by_hole(pr.first, pr.second)) {
      h.why = hole_of.find(pr.first)->second;
      h.held = true;
      return;
    }
    h.plan = st.plan(pr.first, pr.second, &h.why);
  };
  // Plans the pending pairs without an answer ahead, from the first in order up to a batch
  // (after `head`, when there is one: the pair taken from the pending ones, whose hole was
  // asked), side by side with the refusals of `retry` asked again; those that no longer hold
  // are pending again, and answered there too when there are threads to share the hand-out
  // with, so that a join costs one hand-out.
  const auto plan_ahead = [&](const std::optional<Pair>& head) {
    todo.clear();
    if (head) todo.push_back(*head);
    for (auto it = pending.begin(); it != pending.end() && todo.size() < batch; ++it)
      if (!ahead.contains(*it)) todo.push_back(*it);
    made.assign(todo.size(), Ahead{});
    holds.assign(retry.size(), 0);
    again.assign(retry.size(), Ahead{});
    const int planned = static_cast<int>(todo.size());
    core::parallel_for(planned + static_cast<int>(retry.size()), [&](int i) {
      if (i < planned) return answer(todo[static_cast<std::size_t>(i)], !head || i > 0, made[static_cast<std::size_t>(i)]);
      const std::size_t k = static_cast<std::size_t>(i - planned);
      const auto& [pr, why] = retry[k];
      holds[k] = st.still_refused(pr.first, pr.second, why);
      // On one thread there is no hand-out to spare: the pair waits for its turn.
      if (!holds[k] && batch > 1) answer(pr, true, again[k]);
    });
    for (std::size_t i = 0; i < todo.size(); ++i) ahead.emplace(todo[i], std::move(made[i]));
    for (std::size_t i = 0; i < retry.size(); ++i) {
      if (holds[i]) {
        refuse(retry[i].first, std::move(retry[i].second));
      } else {
        pending.insert(retry[i].first);
        if (batch > 1) ahead.insert_or_assign(retry[i].first, std::move(again[i]));
      }
    }
    retry.clear();
  };
  while (!pending.empty()) {
    const auto [a, b] = *pending.begin();
    pending.erase(pending.begin());
    auto found = ahead.find(Pair{a, b});
    // An answer made ahead is still the state's own answer (a hole that refuses the pair now
    // makes its plan refuse as well), so only a pair without one asks the hole first.
    if (found == ahead.end()) {
      if (held_by_hole(a, b)) {
        refuse(Pair{a, b}, detail::Refusal(hole_of.find(a)->second));
        continue;
      }
      plan_ahead(Pair{a, b});
      found = ahead.find(Pair{a, b});
    }
    std::optional<detail::JoinPlan> p = std::move(found->second.plan);
    detail::Refusal why = std::move(found->second.why);
    const bool held = found->second.held;
    ahead.erase(found);
    if (!p) {
      if (!held && why.kind == detail::Refusal::Kind::Hole) hole_of[a] = why;
      refuse(Pair{a, b}, std::move(why));
      continue;
    }
    // What the join may change: the old boxes of a and b and the box of the joined mask.
    const Box& old_a = st.regs[a].sl;
    const Box& old_b = st.regs[b].sl;
    const Box touched{std::min({old_a.y0, old_b.y0, p->at.y0}), std::min({old_a.x0, old_b.x0, p->at.x0}),
                      std::max({old_a.y1, old_b.y1, p->at.y1}), std::max({old_a.x1, old_b.x1, p->at.x1})};
    std::erase_if(ahead, [&](const auto& e) {
      const auto [m, o] = e.first;
      return m == a || m == b || o == a || o == b || meet(touched, st.join_box(m, o));
    });
    const int gone = st.apply(std::move(*p));
    const int kept = a + b - gone;
    forget(gone);
    const auto at_gone = std::find(alive.begin(), alive.end(), gone);
    boxes.erase(boxes.begin() + (at_gone - alive.begin()));
    alive.erase(at_gone);
    const Box& kb = st.regs[kept].sl;
    boxes[static_cast<std::size_t>(std::find(alive.begin(), alive.end(), kept) - alive.begin())] = kb;
    // The kept region has a new mask and box: all of its pairs are new, but those refused for a
    // hole may still be.
    std::map<Pair, detail::Refusal> before;
    for (int m : near[kept])
      if (auto it = refused.find(pair(m, kept)); it != refused.end()) {
        refused_other.erase(it->first);
        before.insert(refused.extract(it));
      }
    forget(kept);
    // The refusals to look at again: those of the kept region's pairs, and those the join may
    // have changed. Whether each still holds only reads the state, so they are worked out side
    // by side, and then each pair goes back among the refused or the pending ones.
    retry.clear();
    for (std::size_t i = 0; i < alive.size(); ++i)
      if (const int m = alive[i]; m != kept && detail::reach(boxes[i], kb)) {
        near[m].push_back(kept);
        near[kept].push_back(m);
        const Pair pr = pair(m, kept);
        if (auto it = before.find(pr); it != before.end()) retry.emplace_back(pr, std::move(it->second));
        else pending.insert(pr);
      }
    if (!st.changed.box.empty())
      for (auto it = refused.lower_bound(Pair{st.changed.lo, std::numeric_limits<int>::min()});
           it != refused.end() && it->first.first < st.changed.hi;) {
        if (it->second.kind != detail::Refusal::Kind::Other &&
            st.may_change(it->first.first, it->first.second, it->second, gone)) {
          auto node = refused.extract(it++);
          retry.emplace_back(node.key(), std::move(node.mapped()));
        } else {
          ++it;
        }
      }
    for (auto it = refused_other.begin(); it != refused_other.end();) {
      const auto at = refused.find(*it);
      if (st.may_change(it->first, it->second, at->second, gone)) {
        retry.emplace_back(*it, std::move(at->second));
        refused.erase(at);
        it = refused_other.erase(it);
      } else {
        ++it;
      }
    }
    // The next pairs are planned right away, side by side with the refusals asked again.
    plan_ahead(std::nullopt);
  }
}

}  // namespace

std::vector<Region> join_hidden(std::vector<Region> regions, const std::vector<int>& inks, int H,
                                int W, const std::vector<int64_t>& own_px) {
  if (regions.size() < 3) return regions;
  const int n = static_cast<int>(regions.size());
  // Inks in the order of their first position.
  std::vector<int> ink_order;
  std::map<int, std::vector<int>> by_ink;
  for (int r = 0; r < n; ++r) {
    auto& v = by_ink[inks[r]];
    if (v.empty()) ink_order.push_back(inks[r]);
    v.push_back(r);
  }
  // The pairs come from the boxes alone; without one, nothing can join and the picture of the
  // topmost regions is not worth drawing.
  std::vector<std::vector<Pair>> start(ink_order.size());
  bool any = false;
  core::parallel_for(static_cast<int>(ink_order.size()), [&](int k) {
    start[static_cast<size_t>(k)] = detail::near_pairs(regions, by_ink.at(ink_order[static_cast<size_t>(k)]));
  });
  for (const std::vector<Pair>& s : start) any |= !s.empty();
  if (!any) return regions;
  detail::JoinState st(std::move(regions), H, W, own_px);
  for (size_t k = 0; k < ink_order.size(); ++k)
    if (by_ink[ink_order[k]].size() > 1) join_ink(st, by_ink[ink_order[k]], start[k]);
  return st.survivors();
}

}  // namespace vexel_svg::tracer
