// Symmetrize: the object's filled area drawn on a raster laid along the axis, turned into a
// signed distance field, averaged with its own mirror image and traced again, so the result is
// symmetric by construction.
#include <algorithm>
#include <cmath>

#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

std::optional<Shape> symmetrize(const Shape& sub, double px, Point centre, double ang) {
  if (sub.empty()) return std::nullopt;  // no extent to lay a raster over
  const Point u{std::cos(ang), std::sin(ang)};
  const Point nrm{-u.y, u.x};
  std::vector<Polyline> loc;
  double a0 = INFINITY, a1 = -INFINITY, V = 1e-9;
  for (const Subpath& s : sub) {
    Polyline P = dense(s.start, s.segs, 12);
    for (Point& p : P) {
      const Point d = p - centre;
      p = {d.x * u.x + d.y * u.y, d.x * nrm.x + d.y * nrm.y};
      a0 = std::min(a0, p.x), a1 = std::max(a1, p.x), V = std::max(V, std::abs(p.y));
    }
    loc.push_back(std::move(P));
  }
  const double span = std::max(a1 - a0, 2.0 * V);
  if (!std::isfinite(span)) return std::nullopt;  // no raster spans an extent beyond the doubles
  const double h = span / SYM_GRID;
  const int pad = 4, SS = 4;
  const int na = static_cast<int>(std::ceil((a1 - a0) / h)) + 2 * pad;
  const int nv = static_cast<int>(std::ceil(V / h)) + pad;
  const double left = a0 - pad * h;

  core::Mask acc(2 * nv * SS, na * SS);
  for (Polyline Q : loc) {
    for (Point& p : Q) p = {(p.x - left) / h * SS, (p.y + nv * h) / h * SS};
    detail::xor_ring(acc, Q);
  }
  const core::Grid<double> cover = detail::block_cover(acc, SS);
  core::Mask inside(cover.height(), cover.width(), 1, core::no_fill);
  for (std::size_t i = 0; i < cover.size(); ++i) inside[i] = cover[i] >= 0.5;
  const core::Grid<double> f = detail::signed_field(inside, cover);
  // Rows i and 2 nv - 1 - i mirror each other about the axis: their mean goes straight into the
  // field's frame (detail::framed), without a copy of the field to average from.
  const int H = f.height(), W = f.width();
  core::Grid<double> avg(H + 2, W + 2, 1, core::no_fill);
  std::fill(avg.row(0), avg.row(0) + W + 2, -1000.0);
  std::fill(avg.row(H + 1), avg.row(H + 1) + W + 2, -1000.0);
  for (int i = 0; i < H; ++i) {
    const double* row = f.row(i);
    const double* m = f.row(H - 1 - i);
    double* out = avg.row(i + 1);
    out[0] = out[W + 1] = -1000.0;
    for (int j = 0; j < W; ++j) out[j + 1] = (row[j] + m[j]) / 2.0;
  }
  const std::vector<Polyline> loops =
      detail::traced_loops(avg, [&](const Polyline& L) {
        Polyline P(L.size());
        for (std::size_t i = 0; i < L.size(); ++i) {
          const double along = (L[i].x - 1 + 0.5) * h + left;
          const double across = (L[i].y - 1 + 0.5 - nv) * h;
          P[i] = centre + along * u + across * nrm;
        }
        return P;
      });
  const std::vector<detail::Traced> traced = detail::refit_loops(loops, px, 0.25, 1.2);
  if (traced.empty()) return std::nullopt;
  Shape out;
  for (const detail::Traced& t : traced) out.push_back(t.loop);
  return out;
}

}  // namespace vexel_svg::reshape
