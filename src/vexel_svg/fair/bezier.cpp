// Unit vectors of tangent rows for the run fitter and the fairing.
#include <cmath>

#include "vexel_svg/fair/fair.hpp"

namespace vexel_svg::fair {

UnitRows _unit_rows(std::span<const Point> v) {
  UnitRows r;
  r.out.assign(v.size(), Point{0.0, 0.0});
  r.ok.assign(v.size(), false);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (const auto u = _unit(v[i])) {
      r.out[i] = *u;
      r.ok[i] = true;
    }
  }
  return r;
}

}  // namespace vexel_svg::fair
