// The three uses of the drawings of a shape list: the icons of an icon sheet, the layer
// groups of a document, and one icon moved onto an artboard of its own.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.hpp"
#include "core/stats.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/svg/ring_area.hpp"

namespace vexel_svg::split {

namespace {

std::vector<Box> boxes_of(const std::vector<SvgShape>& shapes) {
  std::vector<Box> boxes;
  boxes.reserve(shapes.size());
  for (const SvgShape& sh : shapes) boxes.push_back(_bbox(sh));
  return boxes;
}

// One Piece per drawing, in the order `_blobs` gives them.
std::vector<Piece> drawings(const std::vector<SvgShape>& shapes, const std::vector<Box>& boxes,
                            const std::vector<std::size_t>& keep, double width, double height,
                            bool every_part) {
  std::vector<Piece> items;
  for (auto& [key, g] : _blobs(shapes, keep, width, height, every_part))
    items.push_back(Piece{_box_of(boxes, g), g});
  return items;
}

}  // namespace

std::vector<Piece> find_icons(const std::vector<SvgShape>& shapes, double width, double height) {
  const std::vector<Box> boxes = boxes_of(shapes);
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < shapes.size(); ++i)
    if (!_is_background(boxes[i], shapes[i].fill, width, height)) keep.push_back(i);
  if (keep.size() < static_cast<std::size_t>(MIN_ICONS)) return {};

  // Only the first subpath of each shape decides which drawing it belongs to: a stray
  // island of a shape must not glue two icons together.
  const std::vector<Piece> items = drawings(shapes, boxes, keep, width, height, false);
  std::vector<double> areas;
  for (const Piece& p : items) areas.push_back(_area(p.box));
  const double typical = core::median(areas);

  std::vector<Piece> big, small;
  for (const Piece& p : items) {
    const double a = _area(p.box);
    if (a >= SMALL * typical)
      big.push_back(p);
    else if (a >= CRUMB * typical)
      small.push_back(p);
    // else: a crumb, part of no icon.
  }
  if (big.size() < static_cast<std::size_t>(MIN_ICONS)) return {};
  return _reading_order(_join_small(std::move(big), small, boxes));
}

std::vector<LayerGroup> layer_groups(const std::vector<SvgShape>& shapes, double width,
                                     double height) {
  const std::vector<Box> boxes = boxes_of(shapes);
  const std::size_t n = shapes.size();
  std::size_t nb = 0;
  // Only a leading run is background, and the top-most shape never is.
  while (nb + 1 < n && _is_background(boxes[nb], shapes[nb].fill, width, height)) ++nb;

  std::vector<LayerGroup> out;
  if (nb > 0) {
    std::vector<std::size_t> bg(nb);
    for (std::size_t i = 0; i < nb; ++i) bg[i] = i;
    out.emplace_back("background", std::move(bg));
  }
  std::vector<std::size_t> keep;
  for (std::size_t i = nb; i < n; ++i) keep.push_back(i);
  if (keep.empty()) return out;

  const std::vector<Piece> items = drawings(shapes, boxes, keep, width, height, true);
  double biggest = _area(items[0].box);
  for (const Piece& p : items) biggest = std::max(biggest, _area(p.box));

  // Every drawing lands in some group: what is not small is big, so even a box whose area is
  // not a number keeps its shapes in the document.
  std::vector<Piece> big, small;
  for (const Piece& p : items) (_area(p.box) < CRUMB * biggest ? small : big).push_back(p);
  const std::vector<Piece> ordered = _reading_order(_join_small(std::move(big), small, boxes));

  if (ordered.size() == 1) {
    out.emplace_back("artwork", ordered[0].idx);
    return out;
  }
  for (std::size_t j = 0; j < ordered.size(); ++j)
    out.emplace_back("object-" + std::to_string(j + 1), ordered[j].idx);
  return out;
}

std::vector<core::Subpath> _move(const std::vector<core::Subpath>& sub, double k, double dx,
                                 double dy) {
  auto map = [&](const core::Point& p) { return core::Point{(p.x - dx) * k, (p.y - dy) * k}; };
  std::vector<core::Subpath> out;
  out.reserve(sub.size());
  for (const core::Subpath& sp : sub) {
    core::Subpath m{map(sp.start), {}};
    m.segs.reserve(sp.segs.size());
    for (const core::Segment& s : sp.segs)
      m.segs.push_back(s.is_cubic() ? core::Segment::cubic(map(s.c1), map(s.c2), map(s.p))
                                    : core::Segment{s.kind, {}, {}, map(s.p)});
    out.push_back(std::move(m));
  }
  return out;
}

IconArtboard icon_shapes(const std::vector<SvgShape>& shapes, const Box& box,
                         const std::vector<std::size_t>& idx, double area) {
  if (!(area >= 0.0)) throw core::ValueError("the icon artboard area must not be negative");
  const double m = MARGIN * std::max(box.x1 - box.x0, box.y1 - box.y0);
  double x0 = box.x0 - m, y0 = box.y0 - m;
  double w = (box.x1 + m) - x0, h = (box.y1 + m) - y0;
  double k;
  if (w * h > 0.0) {
    k = std::sqrt(area / (w * h));
  } else {
    // All of the icon's points in one place: no proportions to keep and no scale to take.
    // The point goes to the middle of a square artboard of the asked area, unscaled.
    const double s = std::sqrt(area);
    x0 = (box.x0 + box.x1) / 2.0 - s / 2.0;
    y0 = (box.y0 + box.y1) / 2.0 - s / 2.0;
    w = h = s;
    k = 1.0;
  }
  // Specks are judged at the icon's own scale, as the tracer judges them on a sheet.
  const double speck = tracer::SPECK_AREA * area;

  IconArtboard out;
  for (std::size_t i : idx) {
    if (i >= shapes.size())
      throw core::IndexError("shape index " + std::to_string(i) + " is out of range");
    const SvgShape& sh = shapes[i];
    std::vector<core::Subpath> moved = _move(sh.subpaths, k, x0, y0);
    if (sh.stroke > 0) {
      out.shapes.emplace_back(sh.fill, std::move(moved), sh.stroke * k);
      continue;
    }
    std::vector<core::Subpath> rings;
    for (core::Subpath& sp : moved)
      if (std::fabs(ring_area(sp.start, sp.segs)) >= speck) rings.push_back(std::move(sp));
    if (!rings.empty()) out.shapes.emplace_back(sh.fill, std::move(rings));
  }
  out.width = w * k;
  out.height = h * k;
  return out;
}

}  // namespace vexel_svg::split
