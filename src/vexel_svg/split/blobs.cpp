// Separate drawings of a shape list, found on a small raster: silhouettes are drawn, grown by
// a disc so that parts of one drawing a little apart merge, and shapes are grouped by the
// blobs their subpaths start in.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_map>

#include "core/disjoint.hpp"
#include "core/draw.hpp"
#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"

namespace vexel_svg::split {

namespace detail {

BlobRaster blob_raster(double width, double height) {
  const double side = std::max(width, height);
  if (!(std::isfinite(side) && side > 0.0 && std::isfinite(std::min(width, height))))
    throw core::ValueError("the artboard needs a positive finite size");
  BlobRaster r;
  r.k = MASK_SIDE / side;
  r.width = std::max(1, core::to_int(std::ceil(width * r.k)));
  r.height = std::max(1, core::to_int(std::ceil(height * r.k)));
  return r;
}

int blob_radius() { return std::max(1, core::rhe_int(GAP * MASK_SIDE / 2.0)); }

}  // namespace detail

namespace {

// The pixel under a start point: the integer part of the scaled coordinate, clipped into
// [0, n - 1] (a point off the artboard samples the nearest border pixel).
int cell(double v, double k, int n) {
  const double t = std::trunc(v * k);
  if (std::isnan(t)) throw core::ValueError("a subpath start is not a number");
  return static_cast<int>(std::clamp(t, 0.0, static_cast<double>(n - 1)));
}

// Least number of shapes a run drawn on a raster of its own holds: fewer would spend more on
// clearing and uniting the rasters than on drawing.
constexpr std::size_t SHAPES_PER_RUN = 256;

}  // namespace

BlobGroups _blobs(const std::vector<SvgShape>& shapes, const std::vector<std::size_t>& keep,
                  double width, double height, bool every_part) {
  for (std::size_t i : keep)
    if (i >= shapes.size())
      throw core::IndexError("shape index " + std::to_string(i) + " is out of range");
  const detail::BlobRaster R = detail::blob_raster(width, height);
  if (keep.empty()) return {};
  const double k = R.k;
  const int W = R.width, H = R.height;

  // The subpaths a shape takes part with: all of them, or only its first.
  auto taken = [&](std::size_t i) {
    const std::vector<core::Subpath>& subs = shapes[i].subpaths;
    const std::size_t n = every_part ? subs.size() : std::min<std::size_t>(1, subs.size());
    return std::span<const core::Subpath>(subs.data(), n);
  };

  // A band wider than the raster's diagonal covers nothing more; the cap keeps an absurd
  // stroke width from overflowing the pixel count.
  const double widest = 2.0 * (W + H);
  const auto draw = [&](core::Mask& m, std::size_t i) {
    const SvgShape& sh = shapes[i];
    for (const core::Subpath& sp : taken(i)) {
      const std::vector<core::Point> pts = _flat(sp.start, sp.segs, k);
      if (sh.stroke > 0) {
        const int wpx = std::max(1, core::rhe_int(std::min(sh.stroke * k, widest)));
        core::draw_polyline(m, pts, wpx, false);
      } else if (pts.size() >= 3) {
        // Every ring is filled on its own, holes too: the raster holds silhouettes.
        core::fill_polygon(m, pts, true);
      }
    }
  };
  // Drawn alongside other work (the texts of a document), the drawing and growing take the
  // threads that work leaves idle.
  const core::LendIdleThreads lend;
  // Drawing only ever sets pixels, so the raster is the union of its shapes in any order: runs
  // of consecutive shapes are drawn side by side, each on a raster of its own, and united. The
  // first shape that cannot be drawn still raises, as the lowest run's error comes first.
  const std::size_t runs = std::clamp<std::size_t>(keep.size() / SHAPES_PER_RUN, 1,
                                                   static_cast<std::size_t>(core::thread_budget()));
  std::vector<core::Mask> drawn(runs);
  core::parallel_for(static_cast<int>(runs), [&](int r) {
    core::Mask& m = drawn[static_cast<std::size_t>(r)];
    m = core::Mask(H, W, 1, 0);
    const std::size_t b = static_cast<std::size_t>(r);
    for (std::size_t n = keep.size() * b / runs; n < keep.size() * (b + 1) / runs; ++n) draw(m, keep[n]);
  });
  core::Mask mask = std::move(drawn[0]);
  if (runs > 1)
    core::parallel_rows(H, static_cast<long long>(H) * W * static_cast<long long>(runs), 1 << 18,
                        [&](int y0, int y1) {
                          const std::size_t from = static_cast<std::size_t>(y0) * W,
                                            to = static_cast<std::size_t>(y1) * W;
                          for (std::size_t r = 1; r < runs; ++r)
                            for (std::size_t q = from; q < to; ++q) mask[q] |= drawn[r][q];
                        });

  const core::Mask grown = core::binary_dilation(mask, core::disk(detail::blob_radius()), 1, 0);
  const core::Components comps = core::label(grown, 4);
  const core::Labels& lab = comps.labels;

  core::DisjointSets sets(static_cast<std::size_t>(comps.n) + 1);

  // Labels of the blobs a shape's subpaths start in; the smallest stands for the shape.
  // Label 0 (no blob) links like any other label.
  std::vector<int> first(keep.size());
  for (std::size_t n = 0; n < keep.size(); ++n) {
    std::vector<int> ls;
    for (const core::Subpath& sp : taken(keep[n]))
      ls.push_back(lab(cell(sp.start.y, k, H), cell(sp.start.x, k, W)));
    if (ls.empty())
      throw core::ValueError("shape " + std::to_string(keep[n]) + " has no subpath to group by");
    std::sort(ls.begin(), ls.end());
    ls.erase(std::unique(ls.begin(), ls.end()), ls.end());
    for (std::size_t m = 1; m < ls.size(); ++m) {
      sets.join_into(ls[0], ls[m]);
    }
    first[n] = ls[0];
  }

  BlobGroups groups;
  std::unordered_map<int, std::size_t> at;  // root label -> position in groups
  for (std::size_t n = 0; n < keep.size(); ++n) {
    const int key = sets.find(first[n]);
    auto [it, fresh] = at.try_emplace(key, groups.size());
    if (fresh) groups.push_back({key, {}});
    groups[it->second].second.push_back(keep[n]);
  }
  return groups;
}

}  // namespace vexel_svg::split
