// Entry of the key-point fitter: unit scaling, resampling, the raw and circle shortcuts, and
// the fixed order of the key stages.
#include "vexel_svg/contour/keys.hpp"

#include <cmath>
#include <limits>

#include "vexel_svg/contour/arcs.hpp"
#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour {
namespace {

core::Subpath polygon_result(const core::Polyline& S) {
  core::Subpath out{S[0], {}};
  for (std::size_t i = 1; i < S.size(); ++i) out.segs.push_back(core::Segment::line(S[i]));
  return out;
}

// The circle result when the samples lie on a circle within `arc_tol` (and 8 % of the radius)
// and the circle is centred on them; nothing otherwise.
std::optional<core::Subpath> circle_result(const core::Polyline& S, double arc_tol) {
  const CircleFit f = fit_circle(S);
  if (!(f.r > 0.5)) return std::nullopt;
  if (!(f.res <= std::min(arc_tol, 0.08 * f.r))) return std::nullopt;
  core::Point m{0.0, 0.0};
  for (const auto& p : S) m = m + p;
  m = m / static_cast<double>(S.size());
  if (!(std::hypot(m.x - f.c.x, m.y - f.c.y) <= 0.25 * f.r)) return std::nullopt;
  const core::Point start = f.c + core::Point{f.r, 0.0};
  const int n = static_cast<int>(S.size());
  int i = 0;
  double best = std::numeric_limits<double>::infinity();
  for (int q = 0; q < n; ++q) {
    const double d = std::hypot(S[static_cast<std::size_t>(q)].x - start.x,
                                S[static_cast<std::size_t>(q)].y - start.y);
    if (d < best) {
      best = d;
      i = q;
    }
  }
  const core::Point travel =
      S[static_cast<std::size_t>((i + 1) % n)] - S[static_cast<std::size_t>((i - 1 + n) % n)];
  // Turning the way the loop passes its rightmost place keeps the loop's orientation.
  const core::Point t = travel.y >= 0.0 ? core::Point{0.0, 1.0} : core::Point{0.0, -1.0};
  return core::Subpath{start, _emit(arc_cubics(f.c, f.r, start, start, t), 0.02)};
}

}  // namespace

core::Subpath fit_loop_keys_px(const core::Polyline& P_in, double tol, double sigma,
                               double corner_deg, double arc_tol, KeyDiagnostics* diag) {
  if (P_in.empty()) return {};
  auto [S, ds] = _resample_closed(P_in, 0.5);
  // A loop without length (or with non-finite points) has no shape to fit; the curvature
  // would divide by its zero spacing. No segments: the caller falls back.
  if (!(ds * static_cast<double>(S.size()) > 1e-9) || !std::isfinite(ds))
    return {P_in[0], {}};
  if (diag && diag->raw) return polygon_result(S);
  if (arc_tol > 0.0)
    if (auto c = circle_result(S, arc_tol)) return *c;
  detail::KeyFitter f(std::move(S), ds, tol, sigma, corner_deg, diag);
  f.profile();
  f.features();
  f.line_runs();
  f.merge_keys();
  f.prune_keys();
  return f.assemble();
}

core::Subpath fit_loop_keys_diag(const core::Polyline& P, double tol, double sigma,
                                 double corner_deg, double arc_tol, double unit,
                                 KeyDiagnostics* diag) {
  if (unit == 1.0) return fit_loop_keys_px(P, tol, sigma, corner_deg, arc_tol, diag);
  const std::size_t d0 = (diag && diag->debug) ? diag->debug->size() : 0;
  const core::Point off = diag ? diag->offset : core::Point{0.0, 0.0};
  core::Polyline Q;
  Q.reserve(P.size());
  for (const auto& p : P) Q.push_back(p / unit);
  core::Subpath r =
      fit_loop_keys_px(Q, tol / unit, sigma / unit, corner_deg, arc_tol / unit, diag);
  if (diag && diag->debug)
    for (std::size_t q = d0; q < diag->debug->size(); ++q) {
      KeyMark& m = (*diag->debug)[q];
      m.x = (m.x - off.x) * unit + off.x;
      m.y = (m.y - off.y) * unit + off.y;
    }
  r.start = r.start * unit;
  for (auto& s : r.segs) {
    s.p = s.p * unit;
    if (s.is_cubic()) {
      s.c1 = s.c1 * unit;
      s.c2 = s.c2 * unit;
    }
  }
  return r;
}

core::Subpath fit_loop_keys(const core::Polyline& P, double tol, double sigma, double corner_deg,
                            double arc_tol, double unit) {
  return fit_loop_keys_diag(P, tol, sigma, corner_deg, arc_tol, unit, nullptr);
}

KeyFitter key_fitter(KeyDiagnostics* diag) {
  return [diag](const core::Polyline& P, double tol, double sigma, double corner_deg,
                double arc_tol, double unit) {
    return fit_loop_keys_diag(P, tol, sigma, corner_deg, arc_tol, unit, diag);
  };
}

namespace detail {

KeyFitter::KeyFitter(core::Polyline samples, double ds_, double tol_, double sigma_,
                     double corner_deg_, KeyDiagnostics* diag_)
    : P(std::move(samples)),
      n(static_cast<int>(P.size())),
      ds(ds_),
      tol(tol_),
      sigma(sigma_),
      corner_deg(corner_deg_),
      diag(diag_) {}

int KeyFitter::mod(long long i) const {
  const long long r = i % n;
  return static_cast<int>(r < 0 ? r + n : r);
}

void KeyFitter::mark(core::Point p, const std::string& word) {
  if (diag && diag->debug) diag->debug->push_back({p.x + diag->offset.x, p.y + diag->offset.y, word});
}

}  // namespace detail
}  // namespace vexel_svg::contour
