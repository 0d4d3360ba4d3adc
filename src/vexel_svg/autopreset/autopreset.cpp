#include "vexel_svg/autopreset/autopreset.hpp"
#include "vexel_svg/autopreset/autopreset_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cielab.hpp"
#include "core/errors.hpp"
#include "core/stats.hpp"
#include "vexel_svg/tracer/input/libvips_calls.hpp"
#include "vexel_svg/tracer/input/opencv_calls.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace vexel_svg::autopreset {
namespace {

// Source over an opaque white canvas: C·α + 255·(1 − α), rounded (never an exact half).
core::Grid<std::uint8_t> flatten_on_white(const core::Grid<std::uint8_t>& rgba) {
  core::Grid<std::uint8_t> rgb(rgba.height(), rgba.width(), 3);
  for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
    const int a = rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      rgb[j + c] = std::uint8_t((2 * (rgba[i + c] * a + 255 * (255 - a)) + 255) / 510);
    }
  }
  return rgb;
}

// Lanczos thumbnail (block averaging first on large reductions) to detail::thumbnail_size.
core::Grid<std::uint8_t> thumbnail(const core::Grid<std::uint8_t>& rgb) {
  const int w = rgb.width(), h = rgb.height();
  auto [tw, th] = detail::thumbnail_size(w, h);
  if (tw == w && th == h) return rgb;
  // The scale may land a pixel off the exact size: exactly tw x th, repeating the edge.
  return tracer::detail::vips_thumbnail(rgb, tw, th);
}

}  // namespace

std::array<double, 3> _lab(const std::array<double, 3>& rgb) {
  return core::lab_from_srgb(rgb[0], rgb[1], rgb[2]);
}

namespace detail {

std::pair<int, int> thumbnail_size(int w, int h) {
  if (w <= SIDE && h <= SIDE) return {w, h};
  const double aspect = double(w) / h;
  // Of floor and ceiling, the one whose key is smaller; the floor on a tie; at least 1.
  auto nearer = [](double v, auto key) {
    const double f = std::floor(v), c = std::ceil(v);
    return std::max(1, int(key(c) < key(f) ? c : f));
  };
  if (aspect <= 1.0) {  // tall or square: the height becomes SIDE
    int tw = nearer(SIDE * aspect, [&](double n) { return std::abs(aspect - n / SIDE); });
    return {tw, SIDE};
  }
  int th = nearer(SIDE / aspect,
                  [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - SIDE / n); });
  return {SIDE, th};
}

double soft_share_of(const core::Grid<std::uint8_t>& idx,
                     const std::vector<std::array<double, 3>>& lab) {
  const int h = idx.height(), w = idx.width();
  long long soft = 0, clear = 0;
  auto pair = [&](std::uint8_t a, std::uint8_t b) {
    if (a == b) return;
    const auto& p = lab.at(a);
    const auto& q = lab.at(b);
    const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                               (p[2] - q[2]) * (p[2] - q[2]));
    if (d > 4.0) {
      ++clear;
      if (d < 20.0) ++soft;
    }
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x + 1 < w; ++x) pair(idx(y, x), idx(y, x + 1));
  }
  for (int y = 0; y + 1 < h; ++y) {
    for (int x = 0; x < w; ++x) pair(idx(y, x), idx(y + 1, x));
  }
  return double(soft) / double(std::max(1LL, clear));
}

std::pair<core::Grid<std::uint8_t>, std::vector<std::array<std::uint8_t, 3>>> median_cut(
    const core::Grid<std::uint8_t>& rgb, int colours) {
  // The distinct colours with their pixel counts; boxes are ranges of this list.
  struct Entry {
    std::uint32_t key;  // r << 16 | g << 8 | b
    std::uint32_t count;
    int ch(int c) const { return int(key >> (16 - 8 * c)) & 0xff; }
  };
  std::vector<std::uint32_t> keys(rgb.size() / 3);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = std::uint32_t(rgb[3 * i]) << 16 | std::uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  }
  const core::UniqueCounts<std::uint32_t> distinct = core::unique_counts(keys);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < distinct.values.size(); ++i) {
    entries.push_back({distinct.values[i], std::uint32_t(distinct.counts[i])});
  }

  struct Box {
    std::size_t begin, end;  // entries [begin, end)
    std::uint64_t pixels;
    int axis, range;  // channel of the widest range, and that range
  };
  auto make_box = [&](std::size_t b, std::size_t e) {
    Box box{b, e, 0, 0, 0};
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = b; i < e; ++i) {
      box.pixels += entries[i].count;
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], entries[i].ch(c));
        hi[c] = std::max(hi[c], entries[i].ch(c));
      }
    }
    for (int c = 0; c < 3; ++c) {
      if (hi[c] - lo[c] > box.range) box.range = hi[c] - lo[c], box.axis = c;
    }
    return box;
  };
  std::vector<Box> boxes;
  if (!entries.empty()) boxes.push_back(make_box(0, entries.size()));
  while (int(boxes.size()) < colours) {
    // Split the most populous box that holds more than one colour (the first on ties).
    int pick = -1;
    for (int i = 0; i < int(boxes.size()); ++i) {
      if (boxes[i].end - boxes[i].begin > 1 &&
          (pick < 0 || boxes[i].pixels > boxes[pick].pixels)) {
        pick = i;
      }
    }
    if (pick < 0) break;
    Box box = boxes[pick];
    const int axis = box.axis;
    std::stable_sort(entries.begin() + std::ptrdiff_t(box.begin),
                     entries.begin() + std::ptrdiff_t(box.end),
                     [axis](const Entry& a, const Entry& b) { return a.ch(axis) < b.ch(axis); });
    // At the pixel median, keeping at least one colour on each side.
    std::uint64_t run = 0;
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      run += entries[i].count;
      cut = i + 1;
      if (2 * run >= box.pixels) break;
    }
    boxes[pick] = make_box(box.begin, cut);
    boxes.insert(boxes.begin() + pick + 1, make_box(cut, box.end));
  }

  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> index_of;  // colour key -> palette index
  for (const Box& box : boxes) {
    double sum[3] = {0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i) {
      for (int c = 0; c < 3; ++c) sum[c] += double(entries[i].ch(c)) * entries[i].count;
      index_of.push_back({entries[i].key, std::uint8_t(palette.size())});
    }
    std::array<std::uint8_t, 3> colour{};
    for (int c = 0; c < 3; ++c) colour[c] = std::uint8_t(std::nearbyint(sum[c] / box.pixels));
    palette.push_back(colour);
  }
  std::sort(index_of.begin(), index_of.end());
  core::Grid<std::uint8_t> idx(rgb.height(), rgb.width());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = std::lower_bound(index_of.begin(), index_of.end(),
                               std::pair<std::uint32_t, std::uint8_t>{keys[i], 0});
    idx[i] = it->second;
  }
  return {std::move(idx), std::move(palette)};
}

}  // namespace detail

double soft_share(const std::filesystem::path& src) {
  core::Grid<std::uint8_t> rgb = flatten_on_white(tracer::load_rgba8(src, false));
  rgb = tracer::detail::cv_median3(thumbnail(rgb));
  auto [idx, palette] = detail::median_cut(rgb, 32);
  std::vector<std::array<double, 3>> lab;
  for (const auto& c : palette) lab.push_back(_lab({double(c[0]), double(c[1]), double(c[2])}));
  return detail::soft_share_of(idx, lab);
}

std::string choose(const std::filesystem::path& src) {
  try {
    return soft_share(src) >= SOFT_SHARE ? "illustration" : "icon";
  } catch (const std::exception&) {
    return "icon";  // a picture we cannot measure is traced with the safe default
  }
}

}  // namespace vexel_svg::autopreset
