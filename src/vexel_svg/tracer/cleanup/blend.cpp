#include "vexel_svg/tracer/cleanup/blend.hpp"
#include "vexel_svg/tracer/cleanup/blend_detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/edt.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_lab.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

using Lab = std::array<double, 3>;

double dot(const Lab& a, const Lab& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Rows from a column's last pixel of `ink` (kFar and more: none), one row of a window at a
// time; the selects and minima of plain loops over restrict pointers, which -O2 vectorises.
constexpr int32_t kFar = 1 << 29;
void rows_from_above(const int32_t* __restrict v, int ink, int32_t y, int w,
                     int32_t* __restrict last, int32_t* __restrict g) {
  for (int x = 0; x < w; ++x) {
    last[x] = v[x] == ink ? y : last[x];
    g[x] = y - last[x];
  }
}
void rows_from_below(const int32_t* __restrict v, int ink, int32_t y, int w,
                     int32_t* __restrict next, int32_t* __restrict g) {
  for (int x = 0; x < w; ++x) {
    next[x] = v[x] == ink ? y : next[x];
    g[x] = std::min(g[x], next[x] - y);
  }
}

// Distance from each of the window positions `at` (row-major, ascending) to the nearest pixel of
// the window holding `ink`, the value edt_distance gives there for the mask of the other
// pixels (+inf when the window holds no pixel of the ink): the exact least dy^2 + dx^2 over
// the ink's pixels, from the distance along each column to the nearest one and a search of the
// columns outwards from the pixel's own, which ends where dx^2 alone reaches the best so far.
// Only the band's pixels are measured, not the whole window.
std::vector<double> distances_to(const core::Labels& lbl, const Box& box, int ink,
                                 const std::vector<std::size_t>& at, std::vector<int32_t>& g) {
  const int h = box.height(), w = box.width();
  g.resize(static_cast<std::size_t>(h) * w);  // every entry is written below
  // Down the rows: rows to the ink's pixel above (or at); up the rows: the nearer of that and
  // the one below. A column without one stays at kFar or more (rows never come near it).
  std::vector<int32_t> last(w, -kFar);
  for (int y = 0; y < h; ++y)
    rows_from_above(lbl.row(box.y0 + y) + box.x0, ink, y, w, last.data(),
                    g.data() + static_cast<std::size_t>(y) * w);
  std::fill(last.begin(), last.end(), kFar + h);  // so that next - y stays at kFar or more
  for (int y = h - 1; y >= 0; --y)
    rows_from_below(lbl.row(box.y0 + y) + box.x0, ink, y, w, last.data(),
                    g.data() + static_cast<std::size_t>(y) * w);
  std::vector<double> out(at.size(), std::numeric_limits<double>::infinity());
  for (std::size_t j = 0; j < at.size(); ++j) {
    const int y = static_cast<int>(at[j] / w), x = static_cast<int>(at[j] % w);
    const int32_t* gr = g.data() + static_cast<std::size_t>(y) * w;
    int64_t best = std::numeric_limits<int64_t>::max();
    auto take = [&](int q, int64_t dx2) {
      if (gr[q] >= kFar) return;
      const int64_t d2 = dx2 + static_cast<int64_t>(gr[q]) * gr[q];
      best = std::min(best, d2);
    };
    for (int dx = 0;; ++dx) {
      const int64_t dx2 = static_cast<int64_t>(dx) * dx;
      if (dx2 >= best || (x - dx < 0 && x + dx >= w)) break;
      if (x - dx >= 0) take(x - dx, dx2);
      if (dx > 0 && x + dx < w) take(x + dx, dx2);
    }
    if (best == std::numeric_limits<int64_t>::max()) continue;  // no pixel of the ink: +inf
    out[j] = std::sqrt(static_cast<double>(best));
  }
  return out;
}

// Bands of rows of about 1 << 17 pixels, side by side; only for work whose rows are written from
// their own inputs alone.
constexpr long long kBandPixels = 1 << 17;
void row_bands(int h, int w, const std::function<void(int, int)>& f) {
  core::parallel_rows(h, static_cast<long long>(h) * w, kBandPixels, f);
}

// Whether some pixel of `own` has `a` pixels of `own` on each side of it along its row and along
// its column, the window's outside reading as background. A pixel farther than t from every
// background pixel has, with a = floor(t): its row and column neighbours up to a away all lie
// within t of it. So without such a pixel no pixel is that far, whatever the distances.
bool cross_fits(const core::Mask& own, int a) {
  const int h = own.height(), w = own.width(), need = 2 * a + 1;
  if (h < need || w < need) return false;
  thread_local std::vector<uint8_t> across;  // 1 where the row holds a run of `need` centred
  thread_local std::vector<int> down;        // own pixels in a column run ending at the row
  across.assign(static_cast<std::size_t>(h) * w, 0);
  bool any_row = false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* o = own.row(y);
    uint8_t* ac = across.data() + static_cast<std::size_t>(y) * w;
    int run = 0;
    for (int x = 0; x < w; ++x) {
      run = o[x] ? run + 1 : 0;
      if (run >= need) {
        ac[x - a] = 1;
        any_row = true;
      }
    }
  }
  if (!any_row) return false;
  down.assign(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* o = own.row(y);
    for (int x = 0; x < w; ++x) {
      down[x] = o[x] ? down[x] + 1 : 0;
      if (down[x] >= need && across[static_cast<std::size_t>(y - a) * w + x]) return true;
    }
  }
  return false;
}

// Whether thickness(own) > max_thick, i.e. whether a pixel of own lies farther than
// max_thick / 2 from every pixel outside it (the frame of background around the window
// included): on bytes, not distances. A window whose edge holds no pixel of own needs no frame,
// its edge being nearer to every pixel than the frame.
bool thicker_than(const core::Mask& own, double max_thick) {
  const int h = own.height(), w = own.width();
  const double t = max_thick / 2.0;
  // No pixel lies farther than the window's longer side from the frame (nor from a NaN).
  if (!(t < static_cast<double>(std::max(h, w)))) return false;
  if (!cross_fits(own, static_cast<int>(t))) return false;
  bool edge = false;
  for (int y = 0; y < h && !edge; ++y) {
    const uint8_t* o = own.row(y);
    if (y == 0 || y + 1 == h) {
      for (int x = 0; x < w; ++x) edge = edge || o[x];
    } else if (w > 0) {
      edge = o[0] || o[w - 1];
    }
  }
  if (!edge) return any(core::edt_farther(own, max_thick / 2.0));
  core::Mask pad(h + 2, w + 2, 1, 0);
  for (int y = 0; y < h; ++y) std::copy(own.row(y), own.row(y) + w, pad.row(y + 1) + 1);
  return any(core::edt_farther(pad, max_thick / 2.0));
}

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


// The pass's cached ink colours (InkLab's answers, forgetting included) from running per-ink sums. When
// every picture value is a whole number of moderate size, every partial sum of a mean is a
// whole number below 2^53, so the double sums are exact in any order: sums kept up to date as
// pixels change ink give the very means a fresh scan would. Otherwise each answer is a scan.
class InkColours {
 public:
  InkColours(const core::Labels& lbl, const core::Image& rgb, int n)
      : lbl_(lbl), rgb_(rgb), n_(n), scan_(lbl, rgb, n), rows_(n) {}

  Lab operator()(int j) {
    if (j < 0 || j >= n_) return {0.0, 0.0, 0.0};
    if (rows_[j]) return *rows_[j];
    if (!started_) start();
    if (!exact_) return scan_(j);  // the scan keeps its own cache
    return *(rows_[j] = peek(j));
  }

  // Whether the sums are kept exactly (asked once the first colour has been taken or peeked).
  bool exact() {
    if (!started_) start();
    return exact_;
  }

  // With exact sums: what ink j's colour would come out as now, leaving the cache alone.
  Lab view(int j) const {
    if (j >= 0 && j < n_ && rows_[j]) return *rows_[j];
    return peek(j);
  }

  // With exact sums: ink j's colour from the sums as they stand, leaving the cache alone.
  Lab peek(int j) const {
    if (j < 0 || j >= n_ || cnt_[j] == 0) return {0.0, 0.0, 0.0};
    std::array<double, 3> mean;
    for (int c = 0; c < 3; ++c)
      mean[c] = static_cast<double>(sum_[j][c]) / static_cast<double>(cnt_[j]);
    const auto l = lab_of(mean);
    return Lab{l[0], l[1], l[2]};
  }

  void forget(int j) {
    if (j < 0 || j >= n_) return;
    rows_[j].reset();
    scan_.forget(j);
  }

  // Pixel p (flat index) is about to go from ink `from` to ink `to`.
  void moving(std::size_t p, int from, int to) {
    if (!exact_) return;
    for (int c = 0; c < 3; ++c) {
      const auto v = static_cast<int64_t>(rgb_[p * 3 + c]);
      sum_[from][c] -= v;
      sum_[to][c] += v;
    }
    --cnt_[from];
    ++cnt_[to];
  }

 private:
  void start() {
    started_ = true;
    std::optional<InkSums> e = exact_ink_sums(lbl_, rgb_, n_);
    if (!e) return;
    cnt_ = std::move(e->cnt);
    sum_ = std::move(e->sum);
    exact_ = true;
  }

  const core::Labels& lbl_;
  const core::Image& rgb_;
  int n_;
  InkLab scan_;
  std::vector<std::optional<Lab>> rows_;
  bool started_ = false, exact_ = false;
  std::vector<int64_t> cnt_;
  std::vector<std::array<int64_t, 3>> sum_;
};

// What the test of one part found: whether it asked for the side inks' colours (a, b: pa,
// pb), and for a band that is split, each pixel's new ink. `pic` is the part's box in the
// picture, `box` that grown by the reach of the labels the test reads.
struct Verdict {
  bool asked = false, split = false;
  int a = -1, b = -1;
  Lab pa{}, pb{};
  Box pic, box;
  std::vector<std::pair<std::size_t, int>> moves;
};

// The loose pixels of one ink as labelled components: their runs, whose corner lies at (y0, x0)
// of the picture, and the numbers of the ink's components among them, in labelling order.
struct LooseParts {
  const core::PartRuns* comp = nullptr;
  int y0 = 0, x0 = 0;
  std::vector<int> ids;
};

// 1 where v equals all of l, r, u and d, else 0, for one block of 16 pixels.
void same_block(const int32_t* __restrict v, const int32_t* __restrict l,
                const int32_t* __restrict r, const int32_t* __restrict u,
                const int32_t* __restrict d, uint8_t* __restrict o) {
  for (int k = 0; k < 16; ++k)
    o[k] = static_cast<uint8_t>((v[k] == l[k]) & (v[k] == r[k]) & (v[k] == u[k]) & (v[k] == d[k]));
}

// Pixels with a 4-neighbour of another label: 0, the others 1.
core::Mask inside_of(const core::Labels& lbl) {
  const int H = lbl.height(), W = lbl.width();
  core::Mask inside(H, W, 1, 1);
  row_bands(H, W, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const int32_t* v = lbl.row(y);
      // A missing neighbour row is the row itself, which always agrees.
      const int32_t* u = lbl.row(y > 0 ? y - 1 : y);
      const int32_t* d = lbl.row(y + 1 < H ? y + 1 : y);
      uint8_t* o = inside.row(y);
      auto one = [&](int x) {
        o[x] = (x == 0 || v[x] == v[x - 1]) && (x + 1 == W || v[x] == v[x + 1]) && v[x] == u[x] &&
               v[x] == d[x];
      };
      int x = 0;
      if (W > 0) one(x++);
      for (; x + 16 < W; x += 16) same_block(v + x, v + x - 1, v + x + 1, u + x, d + x, o + x);
      for (; x < W; ++x) one(x);
    }
  });
  return inside;
}

// Turns a 0/1 mask over.
void flip(core::Mask& m) {
  uint8_t* p = m.data();
  const std::size_t n = m.size(), whole = n / 16 * 16;
  for (std::size_t b = 0; b < whole; b += 16)
    for (std::size_t k = 0; k < 16; ++k) p[b + k] ^= 1;
  for (std::size_t q = whole; q < n; ++q) p[q] ^= 1;
}

}  // namespace

std::vector<double> _band_distances(const core::Labels& lbl, const core::Box& box, int ink,
                                    const std::vector<std::size_t>& at) {
  std::vector<int32_t> g;
  return distances_to(lbl, box, ink, at, g);
}

bool _band_thicker(const core::Mask& own, double max_thick) { return thicker_than(own, max_thick); }

namespace {

// The pass; with `guess_first` false every part is tested in turn on the labels as they stand.
core::Labels split_bands(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick,
                         double blend_de, bool guess_first) {
  if (!(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "split_blend_bands");
  const int H = lbl.height(), W = lbl.width();
  const double r = std::max(1.0, max_thick / 2.0);
  const int span = core::to_int(std::ceil(r));

  // Thin pixels, once, from the input labels: far from every pixel deep inside an area.
  // Only which side of r - 0.5 and of r the distances lie on matters.
  core::Mask not_core = core::edt_farther(inside_of(lbl), r - 0.5);
  flip(not_core);
  const core::Mask loose_all = core::edt_farther(not_core, r);
  if (!any(loose_all)) return lbl;

  // The loose parts of all inks from one labelling of the input, as runs (no label image); an
  // ink that has taken pixels from a split band before its turn is labelled again, over the box
  // of its loose pixels.
  const core::PartRuns parts = core::runs_by_part(core::value_runs(lbl, n_ink, 8, &loose_all));
  std::vector<std::vector<int>> ink_parts(n_ink);
  std::vector<Box> loose_box(n_ink, Box{H, W, 0, 0});
  for (int g = 1; g <= parts.n; ++g) {
    const int k = parts.value[g];
    ink_parts[k].push_back(g);
    loose_box[k] = joined(loose_box[k], parts.boxes[g]);
  }
  std::vector<uint8_t> gained(n_ink, 0);

  // The test of part i of ink k (part i of `cc`, whose corner lies at (y0, x0) of the
  // picture) on the labels as they stand, the side inks' colours coming from `colour` (asked
  // for a, then b, once the cheap tests have passed).
  const auto evaluate = [&](int k, const core::PartRuns& cc, int i, int y0, int x0,
                            const std::function<Lab(int)>& colour) {
    thread_local std::vector<int64_t> cnt;
    thread_local std::vector<int32_t> column_rows;  // distances_to's scratch, kept between parts
    Verdict out;
    const Box& cb = cc.boxes[i];
    const Box pic{cb.y0 + y0, cb.x0 + x0, cb.y1 + y0, cb.x1 + x0};
    const Box box = grown(pic, span + 1, H, W);
    out.pic = pic;
    out.box = box;
    core::Mask own(box.height(), box.width(), 1, 0);
    for (std::size_t j = cc.start[i]; j < cc.start[i + 1]; ++j) {
      const core::PartRuns::Span& r = cc.runs[j];
      uint8_t* o = own.row(r.y + y0 - box.y0);
      std::fill(o + (r.x0 + x0 - box.x0), o + (r.x1 + x0 - box.x0), uint8_t{1});
    }

    // The ring's inks, as the labels stand now.
    const core::Mask ring = ring_of(own);
    cnt.assign(n_ink, 0);
    bool untraced = false;
    int64_t total = 0;
    // The ring lies within a pixel of the part's box.
    const Box near = grown(pic, 1, H, W);
    for (int y = near.y0 - box.y0; y < near.y1 - box.y0 && !untraced; ++y) {
      const uint8_t* rr = ring.row(y);
      const int32_t* lr = lbl.row(box.y0 + y) + box.x0;
      for (int x = near.x0 - box.x0; x < near.x1 - box.x0; ++x) {
        if (!rr[x]) continue;
        const int v = lr[x];
        if (v < 0 || v >= n_ink) {
          untraced = true;
          break;
        }
        ++cnt[v];
        ++total;
      }
    }
    if (untraced) return out;
    if (static_cast<double>(cnt[k]) > BAND_OWN * static_cast<double>(total)) return out;
    cnt[k] = 0;
    int64_t rest_n = 0;
    for (int64_t c : cnt) rest_n += c;
    if (rest_n <= 0) return out;
    // The side test before the thickness: both only turn a part away, and this one is cheap.
    const auto [a, b] = top_two_by_count(cnt);
    const double rs = static_cast<double>(rest_n);
    if (static_cast<double>(cnt[b]) < BAND_SIDES * rs ||
        static_cast<double>(cnt[a] + cnt[b]) < (1.0 - BAND_OTHERS) * rs)
      return out;
    if (thicker_than(own, max_thick)) return out;

    // The band's colours along the ramp from a to b.
    out.asked = true;
    out.a = a;
    out.b = b;
    const Lab pa = out.pa = colour(a), pb = out.pb = colour(b);
    const Lab v{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const double vv = dot(v, v);
    if (vv < 1e-6) return out;
    std::vector<Lab> px;
    std::vector<std::size_t> at;  // window positions of the band's pixels, row-major
    for (int y = pic.y0 - box.y0; y < pic.y1 - box.y0; ++y)
      for (int x = pic.x0 - box.x0; x < pic.x1 - box.x0; ++x) {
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
    const double t = dot(rel, v) / vv;
    if (!(t >= BAND_T.first && t <= BAND_T.second)) return out;
    const Lab on{pa[0] + t * v[0], pa[1] + t * v[1], pa[2] + t * v[2]};
    if (lab_distance(mine, on) > blend_de) return out;
    std::vector<double> tp(n);
    for (std::size_t j = 0; j < n; ++j) {
      const Lab d{px[j][0] - pa[0], px[j][1] - pa[1], px[j][2] - pa[2]};
      tp[j] = dot(d, v) / vv;
    }

    // Position across the band: 0 beside a, 1 beside b.
    const std::vector<double> da = distances_to(lbl, box, a, at, column_rows),
                              db = distances_to(lbl, box, b, at, column_rows);
    std::vector<double> u(n);
    std::vector<uint8_t> beside_b(n);
    bool has_a = false, has_b = false;
    for (std::size_t j = 0; j < n; ++j) {
      u[j] = da[j] / std::max(da[j] + db[j], 1e-9);
      beside_b[j] = u[j] >= 0.5;
      has_a = has_a || !beside_b[j];
      has_b = has_b || beside_b[j];
    }
    if (!has_a || !has_b) return out;
    if (mean_of(tp, beside_b, true) - mean_of(tp, beside_b, false) < BAND_RAMP) return out;
    if (core::pstdev(u) < 1e-9 || core::pstdev(tp) < 1e-9) return out;
    if (!(core::pearson(u, tp) >= BAND_CORR)) return out;
    std::size_t nearer_a = 0;
    for (double q : tp) nearer_a += q < 0.5 ? 1 : 0;
    const double share_a = static_cast<double>(nearer_a) / static_cast<double>(n);
    out.split = true;
    out.moves.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      const int y = static_cast<int>(at[j] / box.width()), x = static_cast<int>(at[j] % box.width());
      out.moves[j] = {static_cast<std::size_t>(box.y0 + y) * W + (box.x0 + x), u[j] < share_a ? a : b};
    }
    return out;
  };

  InkColours ink_lab(lbl, rgb, n_ink);
  const std::function<Lab(int)> current = [&](int j) { return ink_lab(j); };
  // The parts of an ink are first tested side by side on the labels as they stand and the
  // colours the cache would give now: all parts of the first labelling at the start, those of
  // an ink labelled again when its turn comes. Going through them in order, a part keeps that
  // verdict while no split since has written inside its box (so it reads the same labels) and
  // the colours it asks for come out the same; it is tested again otherwise. With sums kept
  // exactly only (without them the colours are measured by scans, one at a time), and with
  // threads to share the guesses: on one, a guess later undone is only more work.
  const bool guessing = guess_first && core::thread_budget() > 1 && ink_lab.exact();
  const std::function<Lab(int)> as_now = [&](int j) { return ink_lab.view(j); };
  const auto guess_all = [&](int k, const core::PartRuns& cc, int y0, int x0,
                             const std::vector<int32_t>* ink_of, std::vector<Verdict>& out) {
    out.assign(cc.n + 1, Verdict{});
    core::parallel_for(cc.n, [&](int i) {
      if (cc.counts[i + 1] >= BAND_MIN_PX)
        out[i + 1] = evaluate(ink_of ? (*ink_of)[i + 1] : k, cc, i + 1, y0, x0, as_now);
    });
  };
  std::vector<Verdict> first_guess, again_guess;
  if (guessing) guess_all(-1, parts, 0, 0, &parts.value, first_guess);
  std::vector<Box> written;  // the boxes of the bands split so far
  for (int k = 0; k < n_ink; ++k) {
    LooseParts lp;
    core::PartRuns again;
    std::vector<Verdict>* guess = nullptr;
    std::size_t since = 0;  // the splits made since the guesses
    if (!gained[k]) {
      if (ink_parts[k].empty()) continue;
      lp = LooseParts{&parts, 0, 0, ink_parts[k]};
      if (guessing) guess = &first_guess;
    } else {
      const Box& lb = loose_box[k];
      core::Mask loose(lb.height(), lb.width(), 1, 0);
      for (int y = 0; y < lb.height(); ++y) {
        const uint8_t* l = loose_all.row(lb.y0 + y) + lb.x0;
        const int32_t* v = lbl.row(lb.y0 + y) + lb.x0;
        uint8_t* o = loose.row(y);
        for (int x = 0; x < lb.width(); ++x) o[x] = static_cast<uint8_t>((l[x] != 0) & (v[x] == k));
      }
      if (!any(loose)) continue;
      again = core::runs_by_part(core::mask_runs(loose, true, 8));
      lp = LooseParts{&again, lb.y0, lb.x0, {}};
      for (int c = 1; c <= again.n; ++c) lp.ids.push_back(c);
      if (guessing) {
        guess_all(k, again, lb.y0, lb.x0, nullptr, again_guess);
        guess = &again_guess;
        since = written.size();
      }
    }
    const core::PartRuns& cc = *lp.comp;
    for (const int i : lp.ids) {
      // A part's pixels all lie in its box: its count says whether it is large enough.
      if (cc.counts[i] < BAND_MIN_PX) continue;
      Verdict vd;
      bool known = false;
      if (guess) {
        Verdict& g = (*guess)[i];
        known = std::none_of(written.begin() + since, written.end(), [&](const Box& w) {
          return std::max(w.y0, g.box.y0) < std::min(w.y1, g.box.y1) &&
                 std::max(w.x0, g.box.x0) < std::min(w.x1, g.box.x1);
        });
        // The colours are asked for as the test would ask for them, so the cache fills alike.
        if (known && g.asked) {
          const Lab pa = ink_lab(g.a), pb = ink_lab(g.b);
          known = std::memcmp(&pa, &g.pa, sizeof pa) == 0 && std::memcmp(&pb, &g.pb, sizeof pb) == 0;
        }
        if (known) vd = std::move(g);
      }
      if (!known) vd = evaluate(k, cc, i, lp.y0, lp.x0, current);
      if (!vd.split) continue;
      const int a = vd.a, b = vd.b;
      for (const auto& [p, to] : vd.moves) {
        ink_lab.moving(p, k, to);
        lbl[p] = to;
      }
      written.push_back(vd.pic);
      for (const int side : {a, b}) {
        loose_box[side] = joined(loose_box[side], vd.pic);
        gained[side] = 1;
      }
      // The band's own ink keeps its cached colour although it lost these pixels.
      ink_lab.forget(a);
      ink_lab.forget(b);
    }
  }
  return lbl;
}

}  // namespace

core::Labels split_blend_bands(core::Labels lbl, const core::Image& rgb, int n_ink,
                               double max_thick, double blend_de) {
  return split_bands(std::move(lbl), rgb, n_ink, max_thick, blend_de, true);
}

core::Labels _split_blend_bands_one_by_one(core::Labels lbl, const core::Image& rgb, int n_ink,
                                           double max_thick, double blend_de) {
  return split_bands(std::move(lbl), rgb, n_ink, max_thick, blend_de, false);
}

}  // namespace vexel_svg::tracer
