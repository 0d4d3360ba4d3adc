// Measuring shapes as drawings (points, boxes, flat polygons), joining small pieces to big
// ones, reading order, and the background test.
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/bezier.hpp"
#include "core/errors.hpp"

namespace vexel_svg::split {

// ---- Outline points and bounds -----------------------------------------------------------

std::vector<core::Point> _points(const std::vector<core::Subpath>& sub) {
  std::vector<core::Point> pts;
  for (const core::Subpath& sp : sub) {
    pts.push_back(sp.start);
    for (const core::Segment& s : sp.segs) {
      // Control points count as outline points. A cubic lies within the hull of its four points,
      // so a box around them encloses the curve, though it may be larger than the curve itself.
      if (s.is_cubic()) {
        pts.push_back(s.c1);
        pts.push_back(s.c2);
      }
      pts.push_back(s.p);
    }
  }
  return pts;
}

Box _bbox(const SvgShape& sh) {
  const std::vector<core::Point> pts = _points(sh.subpaths);
  if (pts.empty()) throw core::ValueError("a shape without subpaths has no bounding box");
  // Seeded from a real point, since a box starting at zero would always take in the origin.
  Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const core::Point& p : pts) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

std::vector<core::Point> _flat(const core::Point& start, const std::vector<core::Segment>& segs,
                               double k) {
  // One start point, eight per cubic and one per other segment: a line and a cubic give 1 + 1 + 8
  // = 10.
  std::size_t size = 1;
  for (const core::Segment& s : segs) size += s.is_cubic() ? 8 : 1;
  std::vector<core::Point> out;
  out.reserve(size);
  out.push_back(start);
  core::Point cur = start;
  for (const core::Segment& s : segs) {
    if (s.is_cubic()) {
      // Starts at 1 because the point at parameter 0 is already in the list as the previous end.
      for (int j = 1; j <= 8; ++j) {
        out.push_back(core::bez_at({cur, s.c1, s.c2, s.p}, j / 8.0));
      }
    } else {
      out.push_back(s.p);
    }
    cur = s.p;
  }
  for (core::Point& p : out) p = {p.x * k, p.y * k};
  return out;
}

// Boxes come from points without stroke width, so a level or upright line has area 0 however long
// it is.
double _area(const Box& b) { return (b.x1 - b.x0) * (b.y1 - b.y0); }

Box _box_of(const std::vector<Box>& boxes, const std::vector<std::size_t>& idx) {
  if (idx.empty()) throw core::ValueError("the box of no shapes is undefined");
  Box out;
  for (std::size_t n = 0; n < idx.size(); ++n) {
    if (idx[n] >= boxes.size())
      throw core::IndexError("shape index " + std::to_string(idx[n]) + " is out of range");
    const Box& b = boxes[idx[n]];
    if (n == 0) {
      out = b;
      continue;
    }
    out.x0 = std::min(out.x0, b.x0);
    out.y0 = std::min(out.y0, b.y0);
    out.x1 = std::max(out.x1, b.x1);
    out.y1 = std::max(out.y1, b.y1);
  }
  return out;
}

// ---- Piece joining and reading order -----------------------------------------------------

std::vector<Piece> _join_small(std::vector<Piece> items, const std::vector<Piece>& small,
                               const std::vector<Box>& boxes) {
  // Pieces are joined one after another, and each join grows the receiving box, so the order of
  // small can affect where later pieces go.
  for (const Piece& sp : small) {
    if (items.empty()) throw core::ValueError("no big piece to join a small piece to");
    const double cx = (sp.box.x0 + sp.box.x1) / 2.0, cy = (sp.box.y0 + sp.box.y1) / 2.0;
    // Distance from the centre to the nearest point of a box (0 inside or on its edge).
    auto dist = [&](const Piece& it) {
      const Box& b = it.box;
      // For a box from x 10 to 20, a centre at 4 gives a gap of 6 and one at 15 gives 0.
      const double gx = std::max({b.x0 - cx, 0.0, cx - b.x1});
      const double gy = std::max({b.y0 - cy, 0.0, cy - b.y1});
      return std::hypot(gx, gy);
    };
    std::size_t j = 0;
    double best = dist(items[0]);
    for (std::size_t i = 1; i < items.size(); ++i) {
      const double d = dist(items[i]);
      // The strict comparison keeps the earliest piece on a tie, such as a centre lying inside two
      // boxes.
      if (d < best) {
        best = d;
        j = i;
      }
    }
    std::vector<std::size_t> merged = items[j].idx;
    merged.insert(merged.end(), sp.idx.begin(), sp.idx.end());
    // Braced initialisers run left to right, so the box is measured before merged is moved from.
    // The joined indices stay unsorted until _reading_order sorts them.
    items[j] = Piece{_box_of(boxes, merged), std::move(merged)};
  }
  return items;
}

std::vector<Piece> _reading_order(const std::vector<Piece>& items) {
  std::vector<const Piece*> by_top;
  for (const Piece& p : items) by_top.push_back(&p);
  std::stable_sort(by_top.begin(), by_top.end(),
                   [](const Piece* a, const Piece* b) { return a->box.y0 < b->box.y0; });

  struct Row {
    double y0, y1;  // the band: least top and greatest bottom of the members
    std::vector<const Piece*> members;
  };
  std::vector<Row> rows;
  for (const Piece* it : by_top) {
    // A piece joins the last row when its centre lies in the band, which then widens. With a band
    // of 0 to 100, a piece from 40 to 140 (centre 90) joins and stretches it to 140; one from 130
    // to 170 (centre 150) opens a new row.
    const double cy = (it->box.y0 + it->box.y1) / 2.0;
    if (!rows.empty() && rows.back().y0 <= cy && cy <= rows.back().y1) {
      Row& r = rows.back();
      r.members.push_back(it);
      r.y0 = std::min(r.y0, it->box.y0);
      r.y1 = std::max(r.y1, it->box.y1);
    } else {
      rows.push_back(Row{it->box.y0, it->box.y1, {it}});
    }
  }

  std::vector<Piece> out;
  out.reserve(items.size());
  for (Row& r : rows) {
    std::stable_sort(r.members.begin(), r.members.end(),
                     [](const Piece* a, const Piece* b) { return a->box.x0 < b->box.x0; });
    for (const Piece* m : r.members) {
      Piece p = *m;
      // Ascending indices restore paint order within the piece, which joining may have disturbed.
      std::sort(p.idx.begin(), p.idx.end());
      out.push_back(std::move(p));
    }
  }
  return out;
}

// ---- Background test ---------------------------------------------------------------------

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool _light(std::string_view fill) {
  // A colour text from an opened document may hold anything: whatever is not readable as
  // three channels counts as not light rather than failing the grouping of the document.
  if (fill.size() < 7) return false;
  // The darkest channel decides: "#C8C8C8" gives 12 * 16 + 8 = 200 and is light, while "#FFFFC7"
  // gives 199 and is not. The first character is skipped unchecked, and anything after the seventh
  // is ignored.
  int lowest = 255;
  for (std::size_t pos = 1; pos < 7; pos += 2) {
    const int hi = hex_digit(fill[pos]), lo = hex_digit(fill[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    lowest = std::min(lowest, hi * 16 + lo);
  }
  return lowest >= 200;
}

// Only size and colour matter, not position. On a 100 by 100 artboard a 95 by 95 box passes in any
// colour, a 50 by 50 box only when light, and a dark 95 by 80 box fails.
bool _is_background(const Box& box, std::string_view fill, double w, double h) {
  const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  if (bw >= 0.9 * w && bh >= 0.9 * h) return true;
  return _light(fill) && bw * bh >= 0.25 * w * h;
}

}  // namespace vexel_svg::split
