#include "vexel_svg/tracer/cleanup_kit.hpp"

#include <limits>

namespace vexel_svg::tracer::cleanup_detail {

Box Box::grown(int m, int h, int w) const {
  return Box{std::max(y0 - m, 0), std::min(y1 + m, h), std::max(x0 - m, 0), std::min(x1 + m, w)};
}

Components label8(const core::Mask& m) {
  const int h = m.height(), w = m.width();
  Components out;
  out.cc = core::Labels(h, w, 1, 0);
  out.counts.push_back(0);
  out.boxes.push_back(Box{});
  std::vector<int> stack;
  int64_t background = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!m(y, x)) {
        ++background;
        continue;
      }
      if (out.cc(y, x)) continue;
      // A flood from the first pixel met in raster order numbers components in that order.
      const int id = ++out.n;
      Box b{y, y + 1, x, x + 1};
      int64_t cnt = 0;
      out.cc(y, x) = id;
      stack.assign(1, y * w + x);
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int py = p / w, px = p % w;
        ++cnt;
        b.y0 = std::min(b.y0, py);
        b.y1 = std::max(b.y1, py + 1);
        b.x0 = std::min(b.x0, px);
        b.x1 = std::max(b.x1, px + 1);
        for (int dy = -1; dy <= 1; ++dy) {
          const int qy = py + dy;
          if (qy < 0 || qy >= h) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            const int qx = px + dx;
            if (qx < 0 || qx >= w || !m(qy, qx) || out.cc(qy, qx)) continue;
            out.cc(qy, qx) = id;
            stack.push_back(qy * w + qx);
          }
        }
      }
      out.counts.push_back(cnt);
      out.boxes.push_back(b);
    }
  }
  out.counts[0] = background;
  return out;
}

core::Mask eight() { return core::Mask(3, 3, 1, 1); }

core::Mask disk(double r) {
  const int span = static_cast<int>(std::ceil(r));
  const int side = 2 * span + 1;
  core::Mask d(side, side, 1, 0);
  for (int dy = -span; dy <= span; ++dy)
    for (int dx = -span; dx <= span; ++dx)
      d(dy + span, dx + span) = (dy * dy + dx * dx <= r * r + 0.5) ? 1 : 0;
  return d;
}

namespace {

std::vector<std::pair<int, int>> offsets(const core::Mask& s) {
  std::vector<std::pair<int, int>> o;
  const int cy = s.height() / 2, cx = s.width() / 2;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s(y, x)) o.emplace_back(y - cy, x - cx);
  return o;
}

core::Mask dilate_once(const core::Mask& m, const std::vector<std::pair<int, int>>& off) {
  const int h = m.height(), w = m.width();
  core::Mask out(h, w, 1, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!m(y, x)) continue;
      for (auto [dy, dx] : off) {
        const int qy = y + dy, qx = x + dx;
        if (qy >= 0 && qy < h && qx >= 0 && qx < w) out(qy, qx) = 1;
      }
    }
  return out;
}

core::Mask erode_once(const core::Mask& m, const std::vector<std::pair<int, int>>& off) {
  const int h = m.height(), w = m.width();
  core::Mask out(h, w, 1, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!m(y, x)) continue;
      bool keep = true;
      for (auto [dy, dx] : off) {
        const int qy = y + dy, qx = x + dx;
        if (qy < 0 || qy >= h || qx < 0 || qx >= w || !m(qy, qx)) {
          keep = false;
          break;
        }
      }
      out(y, x) = keep ? 1 : 0;
    }
  return out;
}

}  // namespace

core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations) {
  const auto off = offsets(structure);
  core::Mask cur = m;
  for (int i = 0; i < iterations; ++i) cur = dilate_once(cur, off);
  return cur;
}

core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations) {
  const auto off = offsets(structure);
  core::Mask cur = m;
  for (int i = 0; i < iterations; ++i) cur = erode_once(cur, off);
  return cur;
}

Edt edt(const core::Mask& m, bool indices) {
  // Felzenszwalb-Huttenlocher on integer squared distances: nearest unset pixel along each
  // column, then the lower envelope of parabolas along each row.
  const int h = m.height(), w = m.width();
  const int64_t INF = std::numeric_limits<int64_t>::max() / 4;
  const std::size_t n = static_cast<std::size_t>(h) * w;
  Edt out;
  out.d2.assign(n, INF);
  std::vector<int32_t> col_row(n, -1);
  for (int x = 0; x < w; ++x) {
    int last = -1;
    for (int y = 0; y < h; ++y) {
      if (!m(y, x)) last = y;
      col_row[static_cast<std::size_t>(y) * w + x] = last;
    }
    int next = -1;
    for (int y = h - 1; y >= 0; --y) {
      if (!m(y, x)) next = y;
      auto& r = col_row[static_cast<std::size_t>(y) * w + x];
      // The upper unset pixel wins a tie with the lower one.
      if (next >= 0 && (r < 0 || next - y < y - r)) r = next;
    }
  }
  if (indices) {
    out.iy.assign(n, -1);
    out.ix.assign(n, -1);
  }
  std::vector<int64_t> f(w);
  std::vector<int> v(w);
  std::vector<double> z(w + 1);
  for (int y = 0; y < h; ++y) {
    int nf = 0;
    for (int x = 0; x < w; ++x) {
      const int r = col_row[static_cast<std::size_t>(y) * w + x];
      f[x] = r < 0 ? INF : static_cast<int64_t>(r - y) * (r - y);
      if (r >= 0) ++nf;
    }
    if (nf == 0) continue;
    int k = -1;
    for (int q = 0; q < w; ++q) {
      if (f[q] >= INF) continue;
      if (k < 0) {
        k = 0;
        v[0] = q;
        z[0] = -std::numeric_limits<double>::infinity();
        z[1] = std::numeric_limits<double>::infinity();
        continue;
      }
      auto meet = [&](int p) {
        return (static_cast<double>(f[q] + static_cast<int64_t>(q) * q) -
                static_cast<double>(f[p] + static_cast<int64_t>(p) * p)) /
               (2.0 * (q - p));
      };
      double s = meet(v[k]);
      // z[0] is -infinity, so the envelope never empties.
      while (s <= z[k]) s = meet(v[--k]);
      ++k;
      v[k] = q;
      z[k] = s;
      z[k + 1] = std::numeric_limits<double>::infinity();
    }
    int j = 0;
    for (int x = 0; x < w; ++x) {
      while (z[j + 1] < x) ++j;
      const int q = v[j];
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      out.d2[i] = static_cast<int64_t>(x - q) * (x - q) + f[q];
      if (indices) {
        out.ix[i] = q;
        out.iy[i] = col_row[static_cast<std::size_t>(y) * w + q];
      }
    }
  }
  return out;
}

double thickness(const core::Mask& own) {
  core::Mask pad(own.height() + 2, own.width() + 2, 1, 0);
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) pad(y + 1, x + 1) = own(y, x);
  const Edt e = edt(pad, false);
  int64_t best = 0;
  for (std::size_t i = 0; i < e.d2.size(); ++i)
    if (pad[i]) best = std::max(best, e.d2[i]);
  return 2.0 * std::sqrt(static_cast<double>(best));
}

core::Mask ring_of(const core::Mask& own) {
  core::Mask r = dilate(own, eight());
  for (std::size_t i = 0; i < r.size(); ++i)
    if (own[i]) r[i] = 0;
  return r;
}

core::Mask component_in(const Components& comp, int c, const Box& b) {
  core::Mask own(b.height(), b.width(), 1, 0);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) own(y, x) = comp.cc(b.y0 + y, b.x0 + x) == c ? 1 : 0;
  return own;
}

std::vector<int> rank_by_count(const std::vector<int64_t>& cnt) {
  std::vector<int> order(cnt.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cnt[a] > cnt[b]; });
  return order;
}

InkStats ink_stats(const core::Labels& lbl, const core::Image& rgb, int n) {
  InkStats s;
  s.cnt.assign(std::max(n, 0), 0);
  s.mean.assign(std::max(n, 0), {0.0, 0.0, 0.0});
  s.box.assign(std::max(n, 0), Box{lbl.height(), 0, lbl.width(), 0});
  for (int y = 0; y < lbl.height(); ++y)
    for (int x = 0; x < lbl.width(); ++x) {
      const int v = lbl(y, x);
      if (v < 0 || v >= n) continue;
      ++s.cnt[v];
      for (int c = 0; c < 3; ++c) s.mean[v][c] += rgb(y, x, c);
      Box& b = s.box[v];
      b.y0 = std::min(b.y0, y);
      b.y1 = std::max(b.y1, y + 1);
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x + 1);
    }
  for (int k = 0; k < n; ++k)
    for (auto& v : s.mean[k]) v /= std::max(static_cast<double>(s.cnt[k]), 1.0);
  return s;
}

std::array<float, 3> lab_of_mean(const std::array<double, 3>& m) {
  return srgb_to_lab({static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])});
}

bool any(const core::Mask& m) {
  for (auto v : m)
    if (v) return true;
  return false;
}

int64_t count(const core::Mask& m) {
  int64_t n = 0;
  for (auto v : m) n += v ? 1 : 0;
  return n;
}

core::Mask equal_mask(const core::Labels& lbl, int k) {
  core::Mask m(lbl.height(), lbl.width(), 1, 0);
  for (std::size_t i = 0; i < lbl.size(); ++i) m[i] = lbl[i] == k ? 1 : 0;
  return m;
}

namespace {

// One axis of a separable correlation with a symmetric kernel and the nearest border; the sum
// runs centre first, then the pairs of mirrored taps, in double precision.
void gauss_line(const float* in, float* out, int n, std::ptrdiff_t stride,
                const std::vector<double>& wts, std::vector<double>& buf) {
  const int r = static_cast<int>(wts.size()) - 1;
  buf.resize(static_cast<std::size_t>(n) + 2 * r);
  for (int i = 0; i < n + 2 * r; ++i) {
    const int src = std::clamp(i - r, 0, n - 1);
    buf[i] = in[src * stride];
  }
  for (int i = 0; i < n; ++i) {
    const double* c = buf.data() + i + r;
    double acc = c[0] * wts[0];
    for (int j = 1; j <= r; ++j) acc += (c[j] + c[-j]) * wts[j];
    out[i * stride] = static_cast<float>(acc);
  }
}

}  // namespace

core::Grid<float> gaussian_nearest(const core::Grid<float>& img, double sigma) {
  const int r = static_cast<int>(4.0 * sigma + 0.5);
  std::vector<double> wts(r + 1);
  double sum = 0.0;
  std::vector<double> full(2 * r + 1);
  for (int x = -r; x <= r; ++x) {
    full[x + r] = std::exp(-0.5 / (sigma * sigma) * static_cast<double>(x) * x);
    sum += full[x + r];
  }
  for (int j = 0; j <= r; ++j) wts[j] = full[j + r] / sum;
  const int h = img.height(), w = img.width();
  core::Grid<float> tmp(h, w), out(h, w);
  std::vector<double> buf;
  if (h == 0 || w == 0) return out;
  // Vertical axis first (the first array axis), then horizontal.
  for (int x = 0; x < w; ++x) gauss_line(img.data() + x, tmp.data() + x, h, w, wts, buf);
  for (int y = 0; y < h; ++y) gauss_line(tmp.row(y), out.row(y), w, 1, wts, buf);
  return out;
}

namespace {

template <class Pick>
core::Grid<float> extreme_filter(const core::Grid<float>& img, int size, Pick pick) {
  const int h = img.height(), w = img.width();
  const int lo = size / 2, hi = size - 1 - size / 2;
  core::Grid<float> tmp(h, w), out(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = img(y, std::max(x - lo, 0));
      for (int q = std::max(x - lo, 0); q <= std::min(x + hi, w - 1); ++q) v = pick(v, img(y, q));
      tmp(y, x) = v;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = tmp(std::max(y - lo, 0), x);
      for (int q = std::max(y - lo, 0); q <= std::min(y + hi, h - 1); ++q) v = pick(v, tmp(q, x));
      out(y, x) = v;
    }
  return out;
}

}  // namespace

core::Grid<float> max_filter(const core::Grid<float>& img, int size) {
  return extreme_filter(img, size, [](float a, float b) { return std::max(a, b); });
}
core::Grid<float> min_filter(const core::Grid<float>& img, int size) {
  return extreme_filter(img, size, [](float a, float b) { return std::min(a, b); });
}

std::array<float, 3> srgb_to_lab(std::array<float, 3> rgb) {
  float lin[3];
  for (int c = 0; c < 3; ++c) {
    const float v = rgb[c] / 255.0f;
    lin[c] = v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
  }
  const float X = (0.4124f * lin[0] + 0.3576f * lin[1] + 0.1805f * lin[2]) / 0.95047f;
  const float Y = (0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2]) / 1.0f;
  const float Z = (0.0193f * lin[0] + 0.1192f * lin[1] + 0.9505f * lin[2]) / 1.08883f;
  auto f = [](float t) {
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + static_cast<float>(16.0 / 116.0);
  };
  const float fx = f(X), fy = f(Y), fz = f(Z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

std::array<double, 3> mean_rgb(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  std::array<double, 3> s{0.0, 0.0, 0.0};
  int64_t n = 0;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) {
      if (!m(y, x)) continue;
      ++n;
      for (int c = 0; c < 3; ++c) s[c] += rgb(y0 + y, x0 + x, c);
    }
  if (n > 0)
    for (auto& v : s) v /= static_cast<double>(n);
  return s;
}

std::array<float, 3> mean_lab(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  return lab_of_mean(mean_rgb(rgb, m, y0, x0));
}

InkLab::InkLab(const core::Labels& lbl, const core::Image& rgb, int n)
    : lbl_(lbl), rgb_(rgb), lab_(std::max(n, 0)), known_(std::max(n, 0), 0) {}

std::array<double, 3> InkLab::operator()(int j) {
  if (j < 0 || j >= static_cast<int>(lab_.size())) return {0.0, 0.0, 0.0};
  if (!known_[j]) {
    known_[j] = 1;
    const core::Mask m = equal_mask(lbl_, j);
    if (any(m)) {
      const auto l = mean_lab(rgb_, m);
      lab_[j] = {l[0], l[1], l[2]};
    } else {
      lab_[j] = {0.0, 0.0, 0.0};
    }
  }
  return lab_[j];
}

}  // namespace vexel_svg::tracer::cleanup_detail
