#include "vexel_svg/tracer/detail/window.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

namespace vexel_svg::tracer::detail {

namespace {

// One line of a sliding-window extreme (monotone queue, linear time). `better(a, b)` is true
// when a beats b (greater for the maximum). Window of i: i - lo .. i + hi, clipped.
template <class T, class Better>
void slide(const T* in, T* out, int n, std::ptrdiff_t stride, int lo, int hi, Better better) {
  std::deque<int> q;
  int next = 0;  // next index to enter the queue
  for (int i = 0; i < n; ++i) {
    const int last = std::min(n - 1, i + hi);
    for (; next <= last; ++next) {
      while (!q.empty() && !better(in[q.back() * stride], in[next * stride])) q.pop_back();
      q.push_back(next);
    }
    while (q.front() < i - lo) q.pop_front();
    out[i * stride] = in[q.front() * stride];
  }
}

template <class T, class Better>
core::Grid<T> square(const core::Grid<T>& g, int s, Better better) {
  core::Grid<T> tmp = g;
  if (s <= 1 || g.empty()) return tmp;
  const int lo = s / 2, hi = s - 1 - s / 2;
  const int h = g.height(), w = g.width();
  for (int y = 0; y < h; ++y) slide(g.row(y), tmp.row(y), w, 1, lo, hi, better);
  core::Grid<T> out(h, w);
  for (int x = 0; x < w; ++x) slide(tmp.data() + x, out.data() + x, h, w, lo, hi, better);
  return out;
}

}  // namespace

core::Grid<float> max_filter(const core::Grid<float>& g, int s) {
  return square(g, s, std::greater<float>());
}
core::Grid<float> min_filter(const core::Grid<float>& g, int s) {
  return square(g, s, std::less<float>());
}
core::Grid<uint8_t> max_filter(const core::Grid<uint8_t>& g, int s) {
  return square(g, s, std::greater<uint8_t>());
}
core::Grid<uint8_t> min_filter(const core::Grid<uint8_t>& g, int s) {
  return square(g, s, std::less<uint8_t>());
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
