// Classic fit of one border chain, and the straightening of nearly straight borders.
#include <algorithm>
#include <cmath>
#include <vector>

#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"
#include "vexel_svg/contour/assemble.hpp"
#include "vexel_svg/contour/clean.hpp"
#include "vexel_svg/contour/corners.hpp"
#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/fit_loop.hpp"
#include "vexel_svg/contour/flats.hpp"
#include "vexel_svg/contour/lines.hpp"
#include "vexel_svg/contour/smooth.hpp"

namespace vexel_svg::abut {

std::optional<core::Subpath> fit_chain(const core::Polyline& P, bool closed, const AbutParams& p) {
  namespace ct = vexel_svg::contour;
  if (closed) {
    // Borders are never sharpened: a sharpened corner would no longer match its neighbour's.
    ct::LoopFitSettings s = p;
    s.sharpen = 0.0;
    return ct::fit_loop(P, s);
  }
  const int n = static_cast<int>(P.size());
  if (n == 0) return std::nullopt;
  if (n <= 2) return core::Subpath{P.front(), {core::Segment::line(P.back())}};

  // Crack vertices lie one pixel apart, so a point index is also a length in pixels.
  const double spacing = 1.0;
  const double sig_pts = p.curve_sigma / spacing;
  const double window = p.corner_window;

  std::vector<int> cs{0};
  for (int c : ct::find_corners(P, window, p.corner_angle, p.corner_conc))
    if (window <= c && c <= n - 1 - window) cs.push_back(c);  // too near an end: the junction rules
  cs.push_back(n - 1);

  const double tan_span = std::max(1.0, window / 3.0);
  const double eps_line = std::max(0.02, p.err * 0.08);

  std::vector<core::Segment> segs;
  for (std::size_t k = 0; k + 1 < cs.size(); ++k) {
    const core::Polyline raw(P.begin() + cs[k], P.begin() + cs[k + 1] + 1);
    const core::Polyline piece = ct::smooth_open(raw, sig_pts, p.unshrink);
    if (piece.size() <= 3 || ct::_is_straight(piece, p.err)) {
      segs.push_back(core::Segment::line(piece.back()));
      continue;
    }
    std::vector<ct::LineRun> lines;
    if (p.line_len > 0) {
      const std::vector<ct::LineRun> runs = ct::find_lines(piece, spacing, p.line_len, p.line_band, p.line_dev,
                                                           p.detect_sigma, p.line_radius);
      lines = ct::drop_flat_spots(piece, runs, false, p.line_len, p.arc_tol);
    }
    // Each piece continues implicitly from where the previous one ended.
    const core::Subpath part = ct::_assemble(piece, lines, false, p.err, p.max_turn, tan_span, eps_line, p.arc_tol);
    segs.insert(segs.end(), part.segs.begin(), part.segs.end());
  }
  // Cleaned as an open path: a chain's two ends are junctions shared with other chains, so the
  // clean-up must neither move them nor rotate the segment order.
  return ct::clean_segments(P.front(), segs, p.min_seg, false);
}

core::Subpath _straighten(core::Point start, const std::vector<core::Segment>& segs, const core::Polyline& P,
                          double tol) {
  if (P.empty()) return {start, segs};
  const core::Point a = P.front(), b = P.back();
  const double L = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
  if (L <= 1e-09 || segs.size() <= 1) return {start, segs};
  const core::Point u = (b - a) / L;
  double dev = 0.0;
  for (const core::Point& q : P) dev = std::max(dev, std::abs((q.x - a.x) * -u.y + (q.y - a.y) * u.x));
  // Short borders get a limit relative to their length, so small steps keep their shape.
  if (dev <= std::min(tol, 0.012 * L)) return {start, {core::Segment::line(b)}};
  return {start, segs};
}

}  // namespace vexel_svg::abut
