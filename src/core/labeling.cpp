// Two-pass union-find labelling. Provisional labels are merged through a parent table; the
// second pass numbers the roots in the order their first pixel is met in a raster scan, which
// is what makes the numbering raster-ordered for every connectivity.
#include "core/labeling.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace core {

namespace {

int32_t find_root(std::vector<int32_t>& parent, int32_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

void unite(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  a = find_root(parent, a);
  b = find_root(parent, b);
  if (a == b) return;
  if (a < b) parent[b] = a;
  else parent[a] = b;
}

}  // namespace

Components label(const Mask& mask, int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw ValueError("connectivity must be 4 or 8, not " + std::to_string(connectivity));
  const int h = mask.height(), w = mask.width(), ch = mask.channels();
  Components out;
  out.labels = Labels(h, w, 1, 0);
  std::vector<int32_t> parent{0};
  const bool eight = connectivity == 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = mask.row(y);
    int32_t* L = out.labels.row(y);
    const int32_t* up = y > 0 ? out.labels.row(y - 1) : nullptr;
    for (int x = 0; x < w; ++x) {
      if (!m[static_cast<std::size_t>(x) * ch]) continue;
      int32_t cur = 0;
      auto take = [&](int32_t v) {
        if (!v) return;
        if (!cur) cur = v;
        else if (cur != v) unite(parent, cur, v);
      };
      if (x > 0) take(L[x - 1]);
      if (up) {
        take(up[x]);
        if (eight) {
          if (x > 0) take(up[x - 1]);
          if (x + 1 < w) take(up[x + 1]);
        }
      }
      if (!cur) {
        cur = static_cast<int32_t>(parent.size());
        parent.push_back(cur);
      }
      L[x] = cur;
    }
  }
  // Number the roots in raster order of their first pixel.
  std::vector<int32_t> final_of(parent.size(), 0);
  int32_t next = 0;
  out.counts.assign(1, 0);
  out.boxes.assign(1, Box{});
  for (int y = 0; y < h; ++y) {
    int32_t* L = out.labels.row(y);
    for (int x = 0; x < w; ++x) {
      if (!L[x]) {
        ++out.counts[0];
        continue;
      }
      int32_t r = find_root(parent, L[x]);
      int32_t& f = final_of[r];
      if (!f) {
        f = ++next;
        out.counts.push_back(0);
        out.boxes.push_back(Box{y, x, y + 1, x + 1});
      }
      L[x] = f;
      ++out.counts[f];
      Box& b = out.boxes[f];
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x + 1);
      b.y1 = y + 1;
    }
  }
  out.n = next;
  return out;
}

std::vector<Box> find_objects(const Labels& labels, int max_label) {
  if (max_label < 0) throw ValueError("max_label must be >= 0");
  std::vector<Box> boxes(static_cast<std::size_t>(max_label) + 1, Box{});
  std::vector<bool> seen(boxes.size(), false);
  const int ch = labels.channels();
  for (int y = 0; y < labels.height(); ++y) {
    const int32_t* L = labels.row(y);
    for (int x = 0; x < labels.width(); ++x) {
      int32_t v = L[static_cast<std::size_t>(x) * ch];
      if (v < 1 || v > max_label) continue;
      Box& b = boxes[v];
      if (!seen[v]) {
        seen[v] = true;
        b = Box{y, x, y + 1, x + 1};
      } else {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = y + 1;
      }
    }
  }
  return boxes;
}

}  // namespace core
