#include "vexel_svg/tracer/cleanup/smooth.hpp"

#include "core/filters.hpp"

namespace vexel_svg::tracer {

core::Labels smooth_labels(core::Labels lbl, int n_labels, double sigma) {
  if (!(sigma > 0.05) || n_labels < 2) return lbl;
  core::Grid<float> best(lbl.height(), lbl.width(), 1, -1.0f);
  core::Labels out = lbl;
  core::Grid<float> m(lbl.height(), lbl.width(), 1, 0.0f);
  for (int i = 0; i < n_labels; ++i) {
    bool present = false;
    for (std::size_t p = 0; p < lbl.size(); ++p) {
      const bool on = lbl[p] == i;
      m[p] = on ? 1.0f : 0.0f;
      present = present || on;
    }
    if (!present) continue;
    const core::Grid<float> tmp = core::gaussian_filter(m, sigma, core::Border::Nearest);
    // A later label must beat the stored value strictly, so equal values keep the lower label.
    for (std::size_t p = 0; p < lbl.size(); ++p)
      if (tmp[p] > best[p]) {
        best[p] = tmp[p];
        out[p] = i;
      }
  }
  return out;
}

}  // namespace vexel_svg::tracer
