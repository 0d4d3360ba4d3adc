#pragma once
// Ink colours measured on demand and kept (module-private to the cleanup passes and their
// tests).
#include <array>
#include <optional>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// The cached one-ink colour of the passes that ask for ink colours on demand: the CIELAB colour
// of the mean picture colour of an ink's pixels in the label image as it stands at the first
// request (label_lab); later requests answer from the cache even after pixels have moved, until
// the pass calls `forget(j)`: the next request then measures the label image as it stands at
// that moment. An ink without pixels, or out of range, is (0, 0, 0).
// Where the pixels are looked for is the caller's policy: the whole picture, or a box per ink
// (`boxes[j]` must hold all of ink j's pixels whenever its colour is asked for; the same pixels
// are then summed in the same raster order, for the cost of the box).
class InkLab {
 public:
  InkLab(const core::Labels& lbl, const core::Image& rgb, int n);
  InkLab(const core::Labels& lbl, const core::Image& rgb, const std::vector<Box>& boxes);
  std::array<double, 3> operator()(int j);
  void forget(int j);

 private:
  const core::Labels& lbl_;
  const core::Image& rgb_;
  const std::vector<Box>* boxes_ = nullptr;                 // null: the whole picture
  std::vector<std::optional<std::array<double, 3>>> rows_;  // empty: not known (yet or again)
};

}  // namespace vexel_svg::tracer::cleanup_detail
