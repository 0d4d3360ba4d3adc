// Refitting a stretch of several cubics with fewer cubics.
#include <algorithm>
#include <exception>

#include "core/kdtree.hpp"
#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/fit_open.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

namespace vexel_svg::fair {

namespace {

// Largest distance from any of `queries` to its nearest point of `tree_pts`.
double farthest(const core::Polyline& tree_pts, const core::Polyline& queries) {
  const core::KdTree tree(tree_pts);
  const std::vector<double> d = tree.nearest_dist(queries);
  double worst = 0.0;
  for (const double v : d) worst = std::max(worst, v);
  return worst;
}

}  // namespace

std::optional<std::vector<Segment>> _refit(Piece piece, std::span<const Point> P,
                                           double curve_tol, double max_turn, double eps_line) {
  if (piece.empty()) return std::nullopt;
  const auto t1 = _tangents(piece.front()).a;
  const auto t2 = _tangents(piece.back()).b;
  if (!t1 || !t2) return std::nullopt;

  const core::Polyline pts(P.begin(), P.end());
  std::vector<Bez> beziers;
  try {
    // The fitter wants the end tangent pointing back into the curve.
    beziers = contour::fit_open(pts, *t1, Point{-t2->x, -t2->y}, curve_tol, max_turn,
                                std::max(1.0, curve_tol));
  } catch (const std::exception&) {
    return std::nullopt;  // a failed fit leaves the piece to the other outputs
  }

  std::size_t n_c = 0;
  for (const FairSegment& s : piece) n_c += s.kind == 'C';
  if (beziers.size() >= n_c) return std::nullopt;  // must need strictly fewer cubics

  core::Polyline fit;
  fit.reserve(beziers.size() * (SAMPLES + 1));
  for (const Bez& bz : beziers) {
    const core::Polyline B = _bez_points(bz);
    fit.insert(fit.end(), B.begin(), B.end());
  }
  const double limit = 1.25 * curve_tol;
  // Both directions: the fit must not stray from the piece, nor leave part of it uncovered.
  const double away = farthest(pts, fit);
  if (!(away <= limit)) return std::nullopt;
  const double missed = farthest(fit, pts);
  if (!(missed <= limit)) return std::nullopt;
  return contour::_emit(beziers, eps_line);
}

}  // namespace vexel_svg::fair
