#include "vexel_svg/tracer/cleanup/kit2.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/labeling.hpp"
#include "core/numbers.hpp"

namespace vexel_svg::tracer::cleanup_detail {

int odd_window(double window) {
  if (!std::isfinite(window)) return 3;
  // Windows far beyond any picture are cut off by the filters anyway; keep the cast in range.
  const double r = core::rhe(std::clamp(window, -1e9, 1e9));
  return std::max(static_cast<int>(r) | 1, 3);
}

std::vector<std::array<double, 3>> lab_rows(const std::vector<std::array<double, 3>>& mean) {
  std::vector<std::array<double, 3>> lab(mean.size());
  for (std::size_t k = 0; k < mean.size(); ++k) {
    const auto l = lab_of(mean[k]);
    lab[k] = {l[0], l[1], l[2]};
  }
  return lab;
}

ForgetfulInkLab::ForgetfulInkLab(const core::Labels& lbl, const core::Image& rgb, int n)
    : lbl_(lbl), rgb_(rgb), rows_(std::max(n, 0)) {}

std::array<double, 3> ForgetfulInkLab::operator()(int j) {
  if (j < 0 || j >= static_cast<int>(rows_.size())) return {0.0, 0.0, 0.0};
  // A fresh one-ink cache measures the label image as it stands now.
  if (!rows_[j]) rows_[j] = InkLab(lbl_, rgb_, static_cast<int>(rows_.size()))(j);
  return *rows_[j];
}

void ForgetfulInkLab::forget(int j) {
  if (j >= 0 && j < static_cast<int>(rows_.size())) rows_[j].reset();
}

}  // namespace vexel_svg::tracer::cleanup_detail
