// Merge: several objects drawn into one raster of cells, narrow gaps between different
// objects closed, spaces they enclose together filled, and the zero level of the signed field
// traced, with traced points put back on the old outlines wherever the new one follows them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/edt.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/sample.hpp"
#include "core/threads.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

namespace {

// Rows of cells that one thread gathers from all objects.
constexpr int BAND = 32;

// One object's own cells, kept only over its box of cells grown by a margin: no cell farther
// out can be near the object, and the free margin leaves hole filling the same holes as on
// the whole grid.
struct ObjectCells {
  int y0 = 0, x0 = 0;
  core::Mask m;
};

// The old outline points in square cells about as wide as the snapping distance, so that a
// traced point looks for the old point it snaps to in the few cells about it rather than in
// a tree built over all of them (which takes long for many objects). The answer is the one a
// nearest-point search gives: where two equally near old points lie at different places, the
// search itself decides.
class SnapCells {
 public:
  SnapCells(const Polyline& pts, double reach)
      : pts_(pts), reach_(reach), cells_(pts, reach, 4.0 + 1024.0 / static_cast<double>(pts.size())) {}

  // The index of the old point q snaps to: its nearest one, when no farther than the reach.
  std::optional<std::size_t> snap(Point q) const {
    double best = INFINITY;
    std::size_t at = 0;
    bool tie = false;
    const bool near = cells_.each_in_square(q, reach_, [&](const Point& p, std::size_t i) {
      const double d = detail::dist2(q, p);
      if (d < best) {
        best = d, at = i, tie = false;
      } else if (d == best && std::memcmp(&p, &pts_[at], sizeof(Point)) != 0) {
        tie = true;
      }
    });
    if (!near || !(std::sqrt(best) <= reach_)) return std::nullopt;
    if (!tie) return at;
    std::call_once(tree_once_, [this] { tree_.emplace(pts_); });
    return static_cast<std::size_t>(tree_->nearest(q).index);
  }

 private:
  const Polyline& pts_;
  double reach_;
  detail::NearPoints cells_;
  mutable std::once_flag tree_once_;
  mutable std::optional<core::KdTree> tree_;
};

core::Mask negated(const core::Mask& m) {
  core::Mask out(m.height(), m.width());
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = !m[i];
  return out;
}

}  // namespace

namespace detail {

std::vector<Polyline> merge_outlines(const std::vector<Shape>& subs, double px) {
  // Work on one object writes only that object's results, so the objects go side by side
  // when threads are free; whatever is gathered from them is gathered in object order.
  const int nobj = static_cast<int>(subs.size());
  std::vector<std::vector<Polyline>> polys(subs.size());
  core::parallel_for(nobj, [&](int o) {
    for (const Subpath& s : subs[static_cast<std::size_t>(o)])
      polys[static_cast<std::size_t>(o)].push_back(dense(s.start, s.segs, 12));
  });
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (const std::vector<Polyline>& obj : polys)
    for (const Polyline& P : obj)
      for (const Point& p : P) {
        lx = std::min(lx, p.x), hx = std::max(hx, p.x);
        ly = std::min(ly, p.y), hy = std::max(hy, p.y);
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
  std::vector<ObjectCells> masks(subs.size());
  std::vector<ObjectCells> drawn(subs.size());  // the accumulators, at their cell corner
  core::parallel_for(nobj, [&](int o) {
    const std::vector<Polyline>& obj = polys[static_cast<std::size_t>(o)];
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
    if (Qs.empty()) return;
    const int cx0 = std::clamp(static_cast<int>(std::floor((qx0 - 1) / SS)), 0, nx);
    const int cy0 = std::clamp(static_cast<int>(std::floor((qy0 - 1) / SS)), 0, ny);
    const int cx1 = std::clamp(static_cast<int>(std::ceil((qx1 + 2) / SS)), 0, nx);
    const int cy1 = std::clamp(static_cast<int>(std::ceil((qy1 + 2) / SS)), 0, ny);
    ObjectCells& acc = drawn[static_cast<std::size_t>(o)];
    acc.y0 = cy0 * SS, acc.x0 = cx0 * SS;
    acc.m = core::Mask((cy1 - cy0) * SS, (cx1 - cx0) * SS);
    for (Polyline& Q : Qs) {
      for (Point& q : Q) q = q - Point{cx0 * SS * 1.0, cy0 * SS * 1.0};
      detail::xor_ring(acc.m, Q);
    }
    const core::Grid<double> own = detail::block_cover(acc.m, SS);
    ObjectCells& oc = masks[static_cast<std::size_t>(o)];
    oc.y0 = std::max(cy0 - margin, 0), oc.x0 = std::max(cx0 - margin, 0);
    const int y1 = std::min(cy1 + margin, ny), x1 = std::min(cx1 + margin, nx);
    oc.m = core::Mask(y1 - oc.y0, x1 - oc.x0);
    for (int y = 0; y < own.height(); ++y)
      for (int x = 0; x < own.width(); ++x)
        oc.m(cy0 - oc.y0 + y, cx0 - oc.x0 + x) = own(y, x) >= 0.5;
  });
  polys.clear();
  // The share of each cell's sub-pixels that some object covers, band by band of cells.
  core::Grid<double> cover(ny, nx);
  core::parallel_for((ny + BAND - 1) / BAND, [&](int b) {
    const int r0 = b * BAND, r1 = std::min(ny, r0 + BAND);
    core::Mask uni((r1 - r0) * SS, nx * SS);
    for (const ObjectCells& acc : drawn)
      for (int y = std::max(acc.y0, r0 * SS); y < std::min(acc.y0 + acc.m.height(), r1 * SS); ++y) {
        uint8_t* row = uni.row(y - r0 * SS) + acc.x0;
        const uint8_t* a = acc.m.row(y - acc.y0);
        for (int x = 0; x < acc.m.width(); ++x) row[x] |= a[x];
      }
    const core::Grid<double> c = detail::block_cover(uni, SS);
    for (int y = r0; y < r1; ++y) std::copy(c.row(y - r0), c.row(y - r0) + nx, cover.row(y));
  });
  drawn.clear();
  core::Mask inside(ny, nx);
  for (std::size_t i = 0; i < cover.size(); ++i) inside[i] = cover[i] >= 0.5;
  const core::Mask base = inside;

  if (r > 0) {
    // Only whether each distance passes the gap matters, not the distance itself.
    core::Mask grown = core::edt_farther(negated(inside), r);
    for (std::size_t i = 0; i < grown.size(); ++i) grown[i] = !grown[i];
    const core::Mask beyond = core::edt_farther(grown, r);
    core::Grid<int32_t> near(ny, nx);
    core::Mask had(ny, nx);
    // Per object: the cells near it (value 1) and its own holes (value 2).
    std::vector<core::Mask> marks(masks.size());
    core::parallel_for(nobj, [&](int o) {
      const ObjectCells& oc = masks[static_cast<std::size_t>(o)];
      if (oc.m.empty()) return;
      const core::Mask off = core::edt_farther(negated(oc.m), 2 * r + 1);
      const core::Mask filled = core::fill_holes(oc.m);
      core::Mask& mk = marks[static_cast<std::size_t>(o)];
      mk = core::Mask(oc.m.height(), oc.m.width());
      for (std::size_t i = 0; i < mk.size(); ++i)
        mk[i] = static_cast<uint8_t>((off[i] == 0) | ((filled[i] && !oc.m[i]) << 1));
    });
    core::parallel_for((ny + BAND - 1) / BAND, [&](int b) {
      const int r0 = b * BAND, r1 = std::min(ny, r0 + BAND);
      for (std::size_t o = 0; o < masks.size(); ++o) {
        const ObjectCells& oc = masks[o];
        const core::Mask& mk = marks[o];
        for (int y = std::max(oc.y0, r0); y < std::min(oc.y0 + mk.height(), r1); ++y)
          for (int x = 0; x < mk.width(); ++x) {
            const uint8_t v = mk(y - oc.y0, x);
            near(y, oc.x0 + x) += v & 1;
            if (v & 2) had(y, oc.x0 + x) = 1;
          }
      }
    });
    for (std::size_t i = 0; i < inside.size(); ++i)
      if (beyond[i] && near[i] >= 2 && !had[i]) inside[i] = 1;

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
  const core::Grid<double> f = detail::framed(detail::near_signed_field(inside, cover));
  // The traced loops, and at the same time the old outline points they snap to: those that
  // lie on the new boundary away from the joins, in cells (or their tree). The old points'
  // loop over the objects takes the threads that the tracing leaves idle.
  Polyline old;
  std::optional<SnapCells> cells;
  std::optional<core::KdTree> tree;
  std::vector<Polyline> loops;
  core::parallel_for(2, [&](int k) {
    if (k == 1) {
      loops = iso_loops(f);
      return;
    }
    const core::LendIdleThreads lend;
    const core::Mask seam =
        core::binary_dilation(added, core::cross(), static_cast<int>(std::ceil(r)) + 2, 0);
    std::vector<Polyline> kept(subs.size());
    core::parallel_for(nobj, [&](int o) {
      const Shape& sub = subs[static_cast<std::size_t>(o)];
      if (sub.empty()) return;
      for (const Point& p : outline(sub, 0.25 * px)) {
        const Point cell = (p - org) / h - Point{0.5, 0.5};
        const double fv = core::bilinear_at(f, cell + Point{1.0, 1.0});
        const int cx = static_cast<int>(std::clamp(core::rhe(cell.x), 0.0, nx - 1.0));
        const int cy = static_cast<int>(std::clamp(core::rhe(cell.y), 0.0, ny - 1.0));
        if (std::abs(fv) <= 0.75 && !seam(cy, cx)) kept[static_cast<std::size_t>(o)].push_back(p);
      }
    });
    for (const Polyline& kp : kept) old.insert(old.end(), kp.begin(), kp.end());
    kept.clear();
    if (detail::NearPoints::fits_cells(old)) cells.emplace(old, MERGE_SNAP * h);
    else tree.emplace(old);
  });

  return mapped(loops, [&](const Polyline& L) {
    Polyline P(L.size());
    for (std::size_t i = 0; i < L.size(); ++i) {
      P[i] = org + (L[i] - Point{0.5, 0.5}) * h;
      if (cells) {
        if (const std::optional<std::size_t> at = cells->snap(P[i])) P[i] = old[*at];
      } else if (!old.empty()) {
        const core::KdTree::Nearest nb = tree->nearest(P[i]);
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
