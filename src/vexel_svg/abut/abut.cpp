// The shared-border tracing driver: chains, placement, fitting and rings, in that order.
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace vexel_svg::abut {
namespace {

// Crack vertices have whole-number coordinates, so their exact values serve as keys.
using Vertex = std::pair<double, double>;
Vertex vertex(core::Point p) { return {p.x, p.y}; }

// Straight segments through every point, and back to the first for a closed chain.
core::Subpath polygon(const core::Polyline& Q, bool closed) {
  core::Subpath sp{Q.front(), {}};
  for (std::size_t i = 1; i < Q.size(); ++i) sp.segs.push_back(core::Segment::line(Q[i]));
  if (closed) sp.segs.push_back(core::Segment::line(Q.front()));
  return sp;
}

// A fit that fails in any way leaves that chain alone as its polygon; the others are unaffected.
template <class Fit>
core::Subpath fit_or_polygon(Fit&& fit, const core::Polyline& Q, bool closed) {
  std::optional<core::Subpath> res;
  try {
    res = fit();
  } catch (const std::bad_alloc&) {
    throw;  // running out of memory fails the trace, not just one border
  } catch (const std::exception&) {
    res.reset();
  }
  if (!res || res->segs.empty()) return polygon(Q, closed);
  return std::move(*res);
}

// An open fit starts and ends exactly on the chain's ends, which every chain meeting there shares.
void pin(core::Subpath& sp, const core::Polyline& Q) {
  sp.start = Q.front();
  sp.segs.back().p = Q.back();
}

Rgb colour_row(const core::Grid<double>& region_rgb, int64_t id) {
  if (id < 0 || id >= region_rgb.height())
    throw core::IndexError("region " + std::to_string(id) + " has no colour (" +
                           std::to_string(region_rgb.height()) + " colours given)");
  if (region_rgb.channels() * region_rgb.width() < 3) throw core::ValueError("region colours need 3 components");
  // An R x 3 table may be stored as 3 columns or as 3 channels; both read the same way.
  const double* row = region_rgb.row(static_cast<int>(id));
  return {row[0], row[1], row[2]};
}

RingMap keys_path(const std::vector<BorderChain>& chains, const AbutParams& p, const core::Image& col,
                  const core::Grid<double>* region_rgb) {
  if (!p.band) throw core::KeyError(core::quoted_text("band"));
  const double band = *p.band;

  // Colour placement: only a border between two regions has two colours to place it between.
  std::vector<core::Polyline> moved;
  moved.reserve(chains.size());
  for (const BorderChain& c : chains) {
    if (c.left >= 0 && c.right >= 0) {
      if (!region_rgb) throw core::ValueError("region colours are needed to place borders on colour edges");
      moved.push_back(subpixel_chain(c.P, c.closed, colour_row(*region_rgb, c.left),
                                     colour_row(*region_rgb, c.right), col, band));
    } else {
      moved.push_back(c.P);
    }
  }

  // Junction candidates: each moved chain's end direction extended to its crack vertex.
  std::map<Vertex, std::vector<core::Point>> place;
  for (std::size_t i = 0; i < chains.size(); ++i) {
    const core::Polyline& Q = moved[i];
    if (chains[i].closed || Q.size() < 4) continue;
    const std::size_t n = Q.size();
    const struct {
      core::Point v, a, b;
    } ends[2] = {{chains[i].P.front(), Q[1], Q[3]}, {chains[i].P.back(), Q[n - 2], Q[n - 4]}};
    for (const auto& e : ends) {
      core::Point u = e.b - e.a;
      const double L = std::sqrt(u.x * u.x + u.y * u.y);
      if (L < 1e-9) continue;
      u = u / L;
      const double t = (e.v.x - e.a.x) * u.x + (e.v.y - e.a.y) * u.y;
      place[vertex(e.v)].push_back(e.a + t * u);
    }
  }
  // Junction placement: towards the candidates' mean, never farther than `band`.
  std::map<Vertex, core::Point> junction;
  for (const auto& [v, cands] : place) {
    core::Point q{0.0, 0.0};
    for (const core::Point& c : cands) q = q + c;
    q = q / static_cast<double>(cands.size());
    const core::Point at{v.first, v.second};
    const core::Point off = q - at;
    const double dist = std::sqrt(off.x * off.x + off.y * off.y);
    junction[v] = dist > 0 ? at + off * std::min(1.0, band / dist) : at;
  }

  std::vector<core::Subpath> fitted;
  fitted.reserve(chains.size());
  for (std::size_t i = 0; i < chains.size(); ++i) {
    const BorderChain& c = chains[i];
    core::Polyline Q = moved[i];
    const bool open = !c.closed;
    if (open && Q.size() >= 2) {
      if (auto it = junction.find(vertex(c.P.front())); it != junction.end()) Q.front() = it->second;
      if (auto it = junction.find(vertex(c.P.back())); it != junction.end()) Q.back() = it->second;
    }
    core::Subpath res = fit_or_polygon([&] { return fit_chain_keys(Q, c.closed, p); }, Q, c.closed);
    if (open) pin(res, Q);
    fitted.push_back(std::move(res));
  }
  return region_rings(chains, fitted);
}

RingMap classic_path(const std::vector<BorderChain>& chains, const AbutParams& p, double straight_tol) {
  std::vector<core::Subpath> fitted;
  fitted.reserve(chains.size());
  for (const BorderChain& c : chains) {
    core::Subpath res = fit_or_polygon([&] { return fit_chain(c.P, c.closed, p); }, c.P, c.closed);
    if (!c.closed) {
      if (straight_tol > 0) res = _straighten(res.start, res.segs, c.P, straight_tol);
      pin(res, c.P);
    }
    fitted.push_back(std::move(res));
  }
  return region_rings(chains, fitted);
}

}  // namespace

RingMap abut_regions(const core::Grid<int64_t>& rid, const AbutParams& p, double straight_tol,
                     const core::Image* col, const core::Grid<double>* region_rgb) {
  const std::vector<BorderChain> chains = crack_chains(rid);
  if (col && p.keys) return keys_path(chains, p, *col, region_rgb);
  return classic_path(chains, p, straight_tol);
}

RingMap abut_regions(const core::Grid<int64_t>& rid, const core::Json& p, double straight_tol,
                     const core::Image* col, const core::Grid<double>* region_rgb) {
  return abut_regions(rid, AbutParams::from_json(p), straight_tol, col, region_rgb);
}

}  // namespace vexel_svg::abut
