// Exact shapes: a loop that is, within a share of its own size, a circle, ellipse, capsule,
// rounded box or box in any rotation is replaced by that shape's exact outline and named.
#include <algorithm>
#include <cmath>

#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape {

std::optional<ExactFit> _exact(std::span<const Point> P, double share) {
  if (P.size() < 12) return std::nullopt;
  const fair::CentredFrame cf = fair::_centred_frame(P);
  if (!(cf.size > 0.0)) return std::nullopt;
  const double limit = share * cf.size;

  const fair::BoxFit box = fair::_fit_box(cf.q);
  const bool box_ok = box.e <= limit;
  const std::optional<fair::EllipseFit> ell = fair::_fit_ellipse(cf.q);
  // The ellipse is taken unless the box fits better by more than a tenth of the box's error.
  const bool ell_ok = ell && ell->e <= limit && (!box_ok || ell->e <= 1.1 * box.e);
  if (!box_ok && !ell_ok) return std::nullopt;

  ExactFit out;
  Subpath frame_loop;
  if (ell_ok) {
    double a = ell->a, b = ell->b;
    out.name = "elips";
    if (std::abs(a - b) <= limit) {
      a = b = (a + b) / 2.0;
      out.name = "lingkaran";
    }
    frame_loop = fair::_ellipse_loop(a, b);
  } else {
    double a = box.a, b = box.b, rr = box.rr;
    const double side = std::min(a, b);
    if (std::abs(a - b) <= limit && side - rr <= limit) {
      a = b = rr = (a + b) / 2.0;
      out.name = "lingkaran";
    } else if (side - rr <= limit) {
      rr = side;
      out.name = "kapsul";
    } else {
      out.name = rr > 0.12 * side ? "kotak membulat" : "kotak";
    }
    frame_loop = fair::_box_loop(a, b, rr);
  }
  out.loop = fair::_from_frame(cf.f, frame_loop);
  return out;
}

ShapeResult fit_shape(const Shape& sub, double /*px*/, int level) {
  const double share = SHAPE_LEVELS.at(level);
  Shape loops;
  loops.reserve(sub.size());
  std::vector<std::string> names;
  for (const Subpath& s : sub) {
    const Polyline P = dense(s.start, s.segs, 12);
    std::optional<ExactFit> fit = _exact(P, share);
    if (!fit) {
      loops.push_back(s);
      continue;
    }
    loops.push_back(std::move(fit->loop));
    names.push_back(std::move(fit->name));
  }
  if (names.empty()) return {};
  return {std::move(loops), std::move(names)};
}

}  // namespace vexel_svg::reshape
