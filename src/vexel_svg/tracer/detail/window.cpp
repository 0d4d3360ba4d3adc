#include "vexel_svg/tracer/detail/window.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace vexel_svg::tracer::detail {

namespace {

// Sliding-window extremes by the van Herk / Gil-Werman scheme, three comparisons per value
// whatever the window size. The line is padded with the operation's identity (`ident`), which
// clips the window at the border: padded index k holds value k - lo, and the window of value
// i is padded [i, i + s - 1]. Within blocks of s padded values, `g` runs forward and `h`
// backward; a window spans at most two blocks, so its extreme is op(h[i], g[i + s - 1]).
template <class T, class Op>
void lines(const T* in, T* out, int n, int count, std::ptrdiff_t step, std::ptrdiff_t across,
           int lo, int hi, T ident, Op op) {
  // `count` parallel lines of length n: value j of line c sits at in[j * step + c * across].
  const int s = lo + hi + 1, m = n + s - 1;
  std::vector<T> g(static_cast<std::size_t>(m) * count), h(g.size());
  auto padded = [&](int k, int c) {
    const int j = k - lo;
    return j >= 0 && j < n ? in[j * step + c * across] : ident;
  };
  for (int k = 0; k < m; ++k) {
    T* gk = &g[static_cast<std::size_t>(k) * count];
    const T* gp = k % s == 0 ? nullptr : gk - count;
    for (int c = 0; c < count; ++c) gk[c] = gp ? op(gp[c], padded(k, c)) : padded(k, c);
  }
  for (int k = m - 1; k >= 0; --k) {
    T* hk = &h[static_cast<std::size_t>(k) * count];
    const T* hn = (k == m - 1 || (k + 1) % s == 0) ? nullptr : hk + count;
    for (int c = 0; c < count; ++c) hk[c] = hn ? op(hn[c], padded(k, c)) : padded(k, c);
  }
  for (int i = 0; i < n; ++i) {
    const T* hi_ = &h[static_cast<std::size_t>(i) * count];
    const T* gi = &g[static_cast<std::size_t>(i + s - 1) * count];
    for (int c = 0; c < count; ++c) out[i * step + c * across] = op(hi_[c], gi[c]);
  }
}

template <class T, class Op>
core::Grid<T> square(const core::Grid<T>& g, int s, T ident, Op op) {
  if (s <= 1 || g.empty()) return g;
  const int lo = s / 2, hi = s - 1 - s / 2;
  const int h = g.height(), w = g.width();
  core::Grid<T> tmp(h, w), out(h, w);
  // Along each row (one line at a time), then down the columns (all columns side by side, so
  // that every step reads whole rows).
  for (int y = 0; y < h; ++y) lines(g.row(y), tmp.row(y), w, 1, 1, 0, lo, hi, ident, op);
  lines(tmp.data(), out.data(), h, w, w, 1, lo, hi, ident, op);
  return out;
}

struct MaxOp {
  template <class T>
  T operator()(T a, T b) const { return a < b ? b : a; }
};
struct MinOp {
  template <class T>
  T operator()(T a, T b) const { return b < a ? b : a; }
};

}  // namespace

core::Grid<float> max_filter(const core::Grid<float>& g, int s) {
  return square(g, s, -std::numeric_limits<float>::infinity(), MaxOp{});
}
core::Grid<float> min_filter(const core::Grid<float>& g, int s) {
  return square(g, s, std::numeric_limits<float>::infinity(), MinOp{});
}
core::Grid<uint8_t> max_filter(const core::Grid<uint8_t>& g, int s) {
  return square(g, s, uint8_t{0}, MaxOp{});
}
core::Grid<uint8_t> min_filter(const core::Grid<uint8_t>& g, int s) {
  return square(g, s, uint8_t{255}, MinOp{});
}

core::Grid<int32_t> max_filter(const core::Grid<int32_t>& g, int s) {
  return square(g, s, std::numeric_limits<int32_t>::min(), MaxOp{});
}
core::Grid<int32_t> min_filter(const core::Grid<int32_t>& g, int s) {
  return square(g, s, std::numeric_limits<int32_t>::max(), MinOp{});
}

core::Grid<float> plane(const core::Grid<float>& pic, int c) {
  core::Grid<float> p(pic.height(), pic.width());
  const int C = pic.channels();
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = pic[i * C + c];
  return p;
}

core::Grid<float> local_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> range(rgb.height(), rgb.width(), 1, 0.0f);
  for (int c = 0; c < 3; ++c) {
    const core::Grid<float> ch = plane(rgb, c);
    const core::Grid<float> hi = max_filter(ch, s), lo = min_filter(ch, s);
    for (std::size_t i = 0; i < range.size(); ++i) range[i] = std::max(range[i], hi[i] - lo[i]);
  }
  return range;
}

}  // namespace vexel_svg::tracer::detail
