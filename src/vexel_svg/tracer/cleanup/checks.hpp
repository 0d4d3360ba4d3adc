#pragma once
// The sizes every cleanup pass checks before it reads (module-private to the passes and their
// tests).
#include "core/grid.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Every pass reads the picture and its masks at the label image's pixels; a picture or mask of
// another size raises ValueError naming the pass instead of reading outside its storage.
void check_picture(const core::Labels& lbl, const core::Image& rgb, const char* pass);
void check_mask(const core::Labels& lbl, const core::Mask& m, const char* pass);

}  // namespace vexel_svg::tracer::cleanup_detail
