#include "vexel_svg/tracer/cleanup_kit.hpp"

#include <limits>

#include <string>

#include "core/edt.hpp"
#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/morphology.hpp"
#include "vexel_svg/tracer/detail/window.hpp"
#include "vexel_svg/tracer/lab.hpp"

namespace vexel_svg::tracer::cleanup_detail {

Box grown(const Box& b, int m, int h, int w) {
  return Box{std::max(b.y0 - m, 0), std::max(b.x0 - m, 0), std::min(b.y1 + m, h),
             std::min(b.x1 + m, w)};
}

core::Mask eight() { return core::Mask(3, 3, 1, 1); }

core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations) {
  // The raster kit repeats until nothing changes for iterations <= 0; no pass asks for that.
  if (iterations < 1) return m;
  return core::binary_dilation(m, structure, iterations, 0);
}

core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations) {
  if (iterations < 1) return m;
  return core::binary_erosion(m, structure, iterations, 0);
}

double thickness(const core::Mask& own) {
  core::Mask pad(own.height() + 2, own.width() + 2, 1, 0);
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) pad(y + 1, x + 1) = own(y, x);
  const core::Grid<double> d = core::edt_distance(pad);
  double best = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (pad[i]) best = std::max(best, d[i]);
  return 2.0 * best;
}

core::Mask ring_of(const core::Mask& own) {
  core::Mask r = dilate(own, eight());
  for (std::size_t i = 0; i < r.size(); ++i)
    if (own[i]) r[i] = 0;
  return r;
}

std::vector<Box> label_boxes(const core::Labels& lbl, int n_labels) {
  const int h = lbl.height(), w = lbl.width();
  std::vector<Box> box(static_cast<std::size_t>(std::max(n_labels, 0)), Box{h, w, 0, 0});
  for (int y = 0; y < h; ++y) {
    const int32_t* row = lbl.row(y);
    for (int x = 0; x < w; ++x) {
      const int32_t k = row[x];
      if (k < 0 || k >= n_labels) continue;
      Box& b = box[k];
      b.y0 = std::min(b.y0, y), b.x0 = std::min(b.x0, x);
      b.y1 = std::max(b.y1, y + 1), b.x1 = std::max(b.x1, x + 1);
    }
  }
  for (Box& b : box)
    if (b.y1 == 0) b = Box{};
  return box;
}

LabelParts label_parts(const core::Labels& lbl, int n_labels) {
  const int h = lbl.height(), w = lbl.width();
  LabelParts out;
  Components& c = out.comp;
  c.labels = core::Labels(h, w, 1, 0);
  // Provisional numbers in scan order joined by union-find over the four earlier neighbours
  // (west, north-west, north, north-east) that carry the same label.
  std::vector<int32_t> parent{0};
  auto find = [&](int32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  auto join = [&](int32_t a, int32_t b) {
    a = find(a), b = find(b);
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
  };
  for (int y = 0; y < h; ++y) {
    const int32_t* v = lbl.row(y);
    const int32_t* vu = y > 0 ? lbl.row(y - 1) : nullptr;
    int32_t* o = c.labels.row(y);
    const int32_t* ou = y > 0 ? c.labels.row(y - 1) : nullptr;
    for (int x = 0; x < w; ++x) {
      const int32_t k = v[x];
      if (k < 0 || k >= n_labels) continue;
      int32_t m = 0;
      auto meet = [&](int32_t other) {
        if (m == 0) m = other;
        else if (other != m) join(m, other);
      };
      if (x > 0 && v[x - 1] == k) meet(o[x - 1]);
      if (vu) {
        if (x > 0 && vu[x - 1] == k) meet(ou[x - 1]);
        if (vu[x] == k) meet(ou[x]);
        if (x + 1 < w && vu[x + 1] == k) meet(ou[x + 1]);
      }
      if (m == 0) {
        m = static_cast<int32_t>(parent.size());
        parent.push_back(m);
      }
      o[x] = m;
    }
  }
  // Final numbers in order of each part's first pixel: the smallest provisional number of a
  // part is its root and was handed out at its first pixel.
  std::vector<int32_t> final_of(parent.size(), 0);
  int32_t n = 0;
  for (std::size_t a = 1; a < parent.size(); ++a)
    final_of[a] = find(static_cast<int32_t>(a)) == static_cast<int32_t>(a) ? ++n
                                                                            : final_of[find(static_cast<int32_t>(a))];
  c.n = n;
  c.counts.assign(static_cast<std::size_t>(n) + 1, 0);
  c.boxes.assign(static_cast<std::size_t>(n) + 1, Box{});
  out.value.assign(static_cast<std::size_t>(n) + 1, -1);
  std::vector<uint8_t> seen(static_cast<std::size_t>(n) + 1, 0);
  for (int y = 0; y < h; ++y) {
    const int32_t* v = lbl.row(y);
    int32_t* o = c.labels.row(y);
    for (int x = 0; x < w; ++x) {
      if (o[x] == 0) {
        ++c.counts[0];
        continue;
      }
      const int32_t f = final_of[o[x]];
      o[x] = f;
      ++c.counts[f];
      Box& b = c.boxes[f];
      if (!seen[f]) {
        seen[f] = 1;
        b = Box{y, x, y + 1, x + 1};
        out.value[f] = v[x];
      } else {
        b.y0 = std::min(b.y0, y), b.x0 = std::min(b.x0, x);
        b.y1 = std::max(b.y1, y + 1), b.x1 = std::max(b.x1, x + 1);
      }
    }
  }
  return out;
}

core::Mask component_in(const Components& comp, int c, const Box& b) {
  core::Mask own(b.height(), b.width(), 1, 0);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) own(y, x) = comp.labels(b.y0 + y, b.x0 + x) == c ? 1 : 0;
  return own;
}

std::vector<int> rank_by_count(const std::vector<int64_t>& cnt) {
  const std::vector<std::size_t> idx = core::argsort_stable(cnt, true);
  return std::vector<int>(idx.begin(), idx.end());
}

InkStats ink_stats(const core::Labels& lbl, const core::Image& rgb, int n) {
  InkStats s;
  s.cnt.assign(std::max(n, 0), 0);
  s.mean.assign(std::max(n, 0), {0.0, 0.0, 0.0});
  s.box.assign(std::max(n, 0), Box{lbl.height(), lbl.width(), 0, 0});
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
  return srgb_to_lab(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]));
}

void check_picture(const core::Labels& lbl, const core::Image& rgb, const char* pass) {
  detail::check_shape(rgb, lbl.height(), lbl.width(), 3, (std::string(pass) + ": picture").c_str());
}

void check_mask(const core::Labels& lbl, const core::Mask& m, const char* pass) {
  detail::check_shape(m, lbl.height(), lbl.width(), 1, (std::string(pass) + ": mask").c_str());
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

std::array<float, 3> lab_of(const std::array<float, 3>& rgb) {
  return srgb_to_lab(rgb[0], rgb[1], rgb[2]);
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
