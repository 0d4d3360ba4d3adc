// Straight stretches of a piece: the line test, the straight-run walk and the piece output.
#include <cmath>
#include <limits>
#include <numbers>

#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

namespace vexel_svg::fair {

namespace {

bool is_straight(double dev, double length, double straight_tol) {
  return dev <= std::min(straight_tol, LINE_SHARE * length);
}

// The straight-run test of the rows `a` followed by `rest`: long enough, and no row farther
// from the chord than the straightness limit. Same verdict as measuring `line_dev` in full,
// but stops at the first row over the limit, which keeps the longest-first search cheap.
bool straight_run(Point a, std::span<const Point> rest, double straight_tol) {
  const Point b = rest.empty() ? a : rest.back();
  const auto u = _unit(b - a);
  if (!u) return false;  // no chord: an infinite deviation
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  if (length < RUN_MIN * straight_tol) return false;
  const double limit = std::min(straight_tol, LINE_SHARE * length);
  const Point nrm{-u->y, u->x};
  for (const Point& r : rest) {
    const double d = std::abs((r.x - a.x) * nrm.x + (r.y - a.y) * nrm.y);
    if (!(d <= limit)) return false;
  }
  return true;
}

using core::dot;

}  // namespace

std::pair<double, double> _line_dev(std::span<const Point> P) {
  const auto inf = std::numeric_limits<double>::infinity();
  if (P.empty()) return {inf, 0.0};
  const Point a = P.front(), b = P.back();
  const auto u = _unit(b - a);
  if (!u) return {inf, 0.0};
  const Point nrm{-u->y, u->x};
  double dev = 0.0;
  for (const Point& r : P) {
    const double d = std::abs((r.x - a.x) * nrm.x + (r.y - a.y) * nrm.y);
    if (d > dev || std::isnan(d)) dev = d;  // a NaN row makes the deviation NaN
  }
  return {dev, std::hypot(b.x - a.x, b.y - a.y)};
}

std::vector<Segment> _straight_runs(Piece piece, double straight_tol) {
  const std::size_t n = piece.size();
  std::vector<Tangents> tans;
  tans.reserve(n);
  for (const FairSegment& s : piece) tans.push_back(_tangents(s));
  const double cos_j = std::cos(JOIN_DEG * (std::numbers::pi / 180.0));

  // The samples of the whole piece once; the samples of the run i .. j-1 are the rows after
  // FairSegment i's start up to FairSegment j-1's end, led by FairSegment i's own start (which
  // may differ by up to 1e-9 from the previous end after a dropped zero-length line).
  const core::Polyline all = _sample(piece);
  std::vector<std::size_t> off(n + 1, 0);  // rows before FairSegment k's own samples
  off[0] = 1;
  for (std::size_t k = 0; k < n; ++k) off[k + 1] = off[k] + (piece[k].kind == 'L' ? 1 : SAMPLES);

  std::vector<Segment> out;
  std::size_t i = 0;
  while (i < n) {
    std::optional<std::size_t> best;
    for (std::size_t j = n; j >= i + 2; --j) {
      const Point a = piece[i].start();
      const std::span<const Point> rest(all.data() + off[i], off[j] - off[i]);
      if (!straight_run(a, rest, straight_tol)) continue;
      const auto u = _unit(rest.back() - a);
      const bool ok_in = i == 0 || (tans[i - 1].b && dot(*tans[i - 1].b, *u) >= cos_j);
      const bool ok_out = j == n || (tans[j].a && dot(*tans[j].a, *u) >= cos_j);
      if (ok_in && ok_out) {
        best = j;
        break;
      }
    }
    if (!best) {
      out.push_back(_plain(piece.subspan(i, 1)).front());
      ++i;
    } else {
      out.push_back(Segment::line(piece[*best - 1].end()));
      i = *best;
    }
  }
  return out;
}

std::vector<Segment> _piece_out(Piece piece, double straight_tol, double curve_tol,
                                double max_turn, double eps_line) {
  const core::Polyline P = _sample(piece);
  const Point end = piece.back().end();
  if (!(piece.size() == 1 && piece.front().kind == 'L')) {
    const auto [dev, length] = _line_dev(P);
    if (straight_tol > 0 && is_straight(dev, length, straight_tol)) return {Segment::line(end)};
  }
  std::size_t n_c = 0;
  for (const FairSegment& s : piece) n_c += s.kind == 'C';
  if (curve_tol > 0 && n_c >= 3) {
    auto refit = _refit(piece, P, curve_tol, max_turn, eps_line);
    if (refit && !refit->empty()) return std::move(*refit);
  }
  if (straight_tol > 0 && piece.size() >= 2) return _straight_runs(piece, straight_tol);
  return _plain(piece);
}

}  // namespace vexel_svg::fair
