// Felzenszwalb-Huttenlocher distance transform on integer squared distances.
// Pass 1 finds, in every column, the nearest zero pixel along the column (ties: the upper one).
// Pass 2 takes, in every row, the lower envelope of the parabolas (x - q)^2 + g(q) over the
// columns q that have a zero pixel; breakpoints are exact rationals, so ties are decided
// exactly: at a breakpoint the parabola of the smaller column is kept. Together this gives the
// documented rule (smallest column, then smallest row among the nearest zero pixels).
#include "core/edt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace core {

namespace {

constexpr int64_t kNone = -1;

// A breakpoint num / den of the lower envelope, den > 0; den == 0 stands for -inf.
struct Frac {
  int64_t num = 0, den = 0;
};

bool frac_le(const Frac& a, const Frac& b) {  // a <= b, b finite or -inf
  if (b.den == 0) return false;                 // nothing is <= -inf (a is always finite)
  return static_cast<__int128>(a.num) * b.den <= static_cast<__int128>(b.num) * a.den;
}

void transform(const Mask& fg, Grid<double>* dist, Grid<int32_t>* iy, Grid<int32_t>* ix) {
  const int h = fg.height(), w = fg.width(), ch = fg.channels();
  const std::size_t n = static_cast<std::size_t>(h) * w;
  if (dist) *dist = Grid<double>(h, w, 1, 0.0);
  if (iy) *iy = Grid<int32_t>(h, w, 1, -1);
  if (ix) *ix = Grid<int32_t>(h, w, 1, -1);
  if (n == 0) return;

  // Pass 1: per column, squared distance to the nearest zero in the column and its row.
  // Walked row by row (down for the zero above, up for the zero below) to stay in memory order.
  std::vector<int64_t> g(n, kNone);
  std::vector<int32_t> gy(n, -1);  // first the row of the zero above, then the chosen row
  std::vector<int32_t> run(w, -1);
  bool any_zero = false;
  for (int y = 0; y < h; ++y) {
    const std::size_t base = static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      if (!fg[(base + x) * ch]) run[x] = y;
      gy[base + x] = run[x];
    }
  }
  std::fill(run.begin(), run.end(), -1);
  for (int y = h - 1; y >= 0; --y) {
    const std::size_t base = static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      if (!fg[(base + x) * ch]) run[x] = y;
      const int32_t a = gy[base + x], next = run[x];
      int32_t best = -1;
      if (a >= 0 && (next < 0 || y - a <= next - y)) best = a;  // tie: the upper row
      else if (next >= 0) best = next;
      gy[base + x] = best;
      if (best >= 0) {
        const int64_t d = y - best;
        g[base + x] = d * d;
        any_zero = true;
      }
    }
  }
  if (!any_zero) {
    if (dist) dist->fill(std::numeric_limits<double>::infinity());
    return;
  }

  // Pass 2: per row, lower envelope of parabolas over the columns with a zero pixel.
  std::vector<int32_t> v(w);
  std::vector<Frac> z(static_cast<std::size_t>(w) + 1);
  for (int y = 0; y < h; ++y) {
    const int64_t* gr = g.data() + static_cast<std::size_t>(y) * w;
    int k = -1;
    for (int q = 0; q < w; ++q) {
      if (gr[q] == kNone) continue;
      if (k < 0) {
        k = 0;
        v[0] = q;
        z[0] = Frac{0, 0};
        continue;
      }
      Frac s;
      for (;;) {
        const int p = v[k];
        s.num = (gr[q] + static_cast<int64_t>(q) * q) - (gr[p] + static_cast<int64_t>(p) * p);
        s.den = 2 * static_cast<int64_t>(q - p);
        if (k > 0 && frac_le(s, z[k])) {
          --k;
          continue;
        }
        break;
      }
      ++k;
      v[k] = q;
      z[k] = s;
    }
    // Every row has a site once any column holds a zero pixel.
    int j = 0;
    for (int x = 0; x < w; ++x) {
      // Advance while the next breakpoint lies strictly left of x; at equality the smaller
      // column stays.
      while (j < k && static_cast<__int128>(z[j + 1].num) <
                          static_cast<__int128>(x) * z[j + 1].den)
        ++j;
      const int q = v[j];
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const int64_t dx = x - q;
      const int64_t d2 = dx * dx + gr[q];
      if (dist) (*dist)[i] = std::sqrt(static_cast<double>(d2));
      if (iy) (*iy)[i] = gy[static_cast<std::size_t>(y) * w + q];
      if (ix) (*ix)[i] = q;
    }
  }
}

}  // namespace

DistanceField edt(const Mask& fg) {
  DistanceField out;
  transform(fg, &out.dist, &out.iy, &out.ix);
  return out;
}

Grid<double> edt_distance(const Mask& fg) {
  Grid<double> d;
  transform(fg, &d, nullptr, nullptr);
  return d;
}

}  // namespace core
