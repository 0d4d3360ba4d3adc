// Merge: several objects drawn into one raster of cells, narrow gaps between different
// objects closed, spaces they enclose together filled, and the zero level of the signed field
// traced, with traced points put back on the old outlines wherever the new one follows them.
#include <algorithm>
#include <cmath>

#include "core/edt.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/sample.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

namespace {

// One object's own cells, kept only over its box of cells grown by a margin: no cell farther
// out can be near the object, and the free margin leaves hole filling the same holes as on
// the whole grid.
struct ObjectCells {
  int y0 = 0, x0 = 0;
  core::Mask m;
};

core::Mask negated(const core::Mask& m) {
  core::Mask out(m.height(), m.width());
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = !m[i];
  return out;
}

}  // namespace

namespace detail {

std::vector<Polyline> merge_outlines(const std::vector<Shape>& subs, double px) {
  std::vector<std::vector<Polyline>> polys;
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (const Shape& sub : subs) {
    polys.emplace_back();
    for (const Subpath& s : sub) {
      polys.back().push_back(dense(s.start, s.segs, 12));
      for (const Point& p : polys.back().back()) {
        lx = std::min(lx, p.x), hx = std::max(hx, p.x);
        ly = std::min(ly, p.y), hy = std::max(hy, p.y);
      }
    }
  }
  const double span = std::max(hx - lx, hy - ly);
  // Nothing to lay a raster over, or an extent beyond the double range.
  if (!(span > 0.0) || !std::isfinite(span)) return {};

  const double h = std::max(span / MERGE_CELLS, 0.25 * px);
  const double r = MERGE_GAP * px / h;
  const int pad = static_cast<int>(std::ceil(r)) + 4;
  const Point org{lx - pad * h, ly - pad * h};
  const int nx = static_cast<int>(std::ceil((hx - lx) / h)) + 2 * pad;
  const int ny = static_cast<int>(std::ceil((hy - ly) / h)) + 2 * pad;
  const int SS = MERGE_SS;
  const int margin = static_cast<int>(std::ceil(2 * r)) + 2;

  // Drawing, one object at a time, each into a sub-pixel accumulator over its own cells.
  core::Mask uni(ny * SS, nx * SS);
  std::vector<ObjectCells> masks;
  for (const std::vector<Polyline>& obj : polys) {
    std::vector<Polyline> Qs;
    double qx0 = INFINITY, qy0 = INFINITY, qx1 = -INFINITY, qy1 = -INFINITY;
    for (const Polyline& p : obj) {
      Polyline Q(p.size());
      for (std::size_t i = 0; i < p.size(); ++i) {
        Q[i] = (p[i] - org) / h * static_cast<double>(SS);
        qx0 = std::min(qx0, Q[i].x), qx1 = std::max(qx1, Q[i].x);
        qy0 = std::min(qy0, Q[i].y), qy1 = std::max(qy1, Q[i].y);
      }
      Qs.push_back(std::move(Q));
    }
    ObjectCells oc;
    if (Qs.empty()) {
      masks.push_back(oc);
      continue;
    }
    const int cx0 = std::clamp(static_cast<int>(std::floor((qx0 - 1) / SS)), 0, nx);
    const int cy0 = std::clamp(static_cast<int>(std::floor((qy0 - 1) / SS)), 0, ny);
    const int cx1 = std::clamp(static_cast<int>(std::ceil((qx1 + 2) / SS)), 0, nx);
    const int cy1 = std::clamp(static_cast<int>(std::ceil((qy1 + 2) / SS)), 0, ny);
    core::Mask acc((cy1 - cy0) * SS, (cx1 - cx0) * SS);
    for (Polyline& Q : Qs) {
      for (Point& q : Q) q = q - Point{cx0 * SS * 1.0, cy0 * SS * 1.0};
      detail::xor_ring(acc, Q);
    }
    for (int y = 0; y < acc.height(); ++y) {
      uint8_t* row = uni.row(cy0 * SS + y) + cx0 * SS;
      const uint8_t* a = acc.row(y);
      for (int x = 0; x < acc.width(); ++x) row[x] |= a[x];
    }
    const core::Grid<double> own = detail::block_cover(acc, SS);
    oc.y0 = std::max(cy0 - margin, 0), oc.x0 = std::max(cx0 - margin, 0);
    const int y1 = std::min(cy1 + margin, ny), x1 = std::min(cx1 + margin, nx);
    oc.m = core::Mask(y1 - oc.y0, x1 - oc.x0);
    for (int y = 0; y < own.height(); ++y)
      for (int x = 0; x < own.width(); ++x)
        oc.m(cy0 - oc.y0 + y, cx0 - oc.x0 + x) = own(y, x) >= 0.5;
    masks.push_back(std::move(oc));
  }

  core::Grid<double> cover = detail::block_cover(uni, SS);
  uni = core::Mask();
  core::Mask inside(ny, nx);
  for (std::size_t i = 0; i < cover.size(); ++i) inside[i] = cover[i] >= 0.5;
  const core::Mask base = inside;

  if (r > 0) {
    core::Mask grown(ny, nx);
    const core::Grid<double> dg = core::edt_distance(negated(inside));
    for (std::size_t i = 0; i < grown.size(); ++i) grown[i] = dg[i] <= r;
    const core::Grid<double> dc = core::edt_distance(grown);
    core::Grid<int32_t> near(ny, nx);
    core::Mask had(ny, nx);
    for (const ObjectCells& oc : masks) {
      if (oc.m.empty()) continue;
      const core::Grid<double> dn = core::edt_distance(negated(oc.m));
      const core::Mask filled = core::fill_holes(oc.m);
      for (int y = 0; y < oc.m.height(); ++y)
        for (int x = 0; x < oc.m.width(); ++x) {
          near(oc.y0 + y, oc.x0 + x) += dn(y, x) <= 2 * r + 1;
          if (filled(y, x) && !oc.m(y, x)) had(oc.y0 + y, oc.x0 + x) = 1;
        }
    }
    for (std::size_t i = 0; i < inside.size(); ++i)
      if (dc[i] > r && near[i] >= 2 && !had[i]) inside[i] = 1;

    // Spaces enclosed by the objects together (or by a bridge) are filled; a space that
    // overlaps a hole of one of the objects stays open.
    core::Mask enclosed = core::fill_holes(inside);
    for (std::size_t i = 0; i < enclosed.size(); ++i) enclosed[i] = enclosed[i] && !inside[i];
    const core::Components holes = core::label(enclosed, 4);
    if (holes.n > 0) {
      std::vector<char> old_hole(static_cast<std::size_t>(holes.n) + 1, 0);
      for (std::size_t i = 0; i < had.size(); ++i)
        if (had[i]) old_hole[static_cast<std::size_t>(holes.labels[i])] = 1;
      for (std::size_t i = 0; i < inside.size(); ++i) {
        const int32_t l = holes.labels[i];
        if (l > 0 && !old_hole[static_cast<std::size_t>(l)]) inside[i] = 1;
      }
    }
  }
  masks.clear();

  core::Mask added(ny, nx);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    added[i] = inside[i] && !base[i];
    if (added[i]) cover[i] = 1.0;
  }
  const core::Grid<double> f = detail::framed(detail::signed_field(inside, cover));
  const core::Mask seam =
      core::binary_dilation(added, core::cross(), static_cast<int>(std::ceil(r)) + 2, 0);

  // Old outline points that lie on the new boundary away from the joins.
  Polyline old;
  for (const Shape& sub : subs) {
    if (sub.empty()) continue;
    for (const Point& p : outline(sub, 0.25 * px)) {
      const Point cell = (p - org) / h - Point{0.5, 0.5};
      const double fv = core::bilinear_at(f, cell + Point{1.0, 1.0});
      const int cx = static_cast<int>(std::clamp(core::rhe(cell.x), 0.0, nx - 1.0));
      const int cy = static_cast<int>(std::clamp(core::rhe(cell.y), 0.0, ny - 1.0));
      if (std::abs(fv) <= 0.75 && !seam(cy, cx)) old.push_back(p);
    }
  }
  const core::KdTree tree(old);

  return traced_loops(f, [&](const Polyline& L) {
    Polyline P(L.size());
    for (std::size_t i = 0; i < L.size(); ++i) {
      P[i] = org + (L[i] - Point{0.5, 0.5}) * h;
      if (!old.empty()) {
        const core::KdTree::Nearest nb = tree.nearest(P[i]);
        if (nb.dist <= MERGE_SNAP * h) P[i] = old[static_cast<std::size_t>(nb.index)];
      }
    }
    return P;
  });
}

}  // namespace detail

MergeResult merge(const std::vector<Shape>& subs, double px) {
  const std::vector<detail::Traced> traced =
      detail::refit_loops(detail::merge_outlines(subs, px), px, 0.2, 0.6);
  if (traced.empty()) return {};
  MergeResult out;
  out.loops.emplace();
  double big_a = -1.0;
  int big = 0;
  for (const detail::Traced& t : traced) {
    out.loops->push_back(t.loop);
    const double a = std::abs(t.area);
    const int sign = t.area > 0 ? 1 : -1;
    if (a > big_a || (a == big_a && sign > big)) big_a = a, big = sign;
  }
  for (const detail::Traced& t : traced) out.pieces += (t.area > 0 ? 1 : -1) == big;
  return out;
}

}  // namespace vexel_svg::reshape
