/*
 * Keeps one slot per ink, filled through label_lab on the first request and emptied by forget;
 * labels, picture and boxes are not copied, so they must outlive the object.
 */
#include "vexel_svg/tracer/cleanup/ink_lab.hpp"

#include <algorithm>

#include "vexel_svg/tracer/cleanup/colours.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// A negative n would turn into a huge size; clamped to 0, it leaves no slots and every request
// gives (0, 0, 0).
InkLab::InkLab(const core::Labels& lbl, const core::Image& rgb, int n)
    : lbl_(lbl), rgb_(rgb), rows_(std::max(n, 0)) {}

// The ink count is fixed here, but box contents are read at each measurement, so later edits to
// them count.
InkLab::InkLab(const core::Labels& lbl, const core::Image& rgb, const std::vector<Box>& boxes)
    : lbl_(lbl), rgb_(rgb), boxes_(&boxes), rows_(boxes.size()) {}


std::array<double, 3> InkLab::operator()(int j) {
  if (j < 0 || j >= static_cast<int>(rows_.size())) return {0.0, 0.0, 0.0};
  if (!rows_[j])
    rows_[j] = label_lab(lbl_, rgb_, j, boxes_ ? (*boxes_)[j] : Box{0, 0, lbl_.height(), lbl_.width()});
  return *rows_[j];
}

void InkLab::forget(int j) {
  if (j >= 0 && j < static_cast<int>(rows_.size())) rows_[j].reset();
}

}  // namespace vexel_svg::tracer::cleanup_detail
