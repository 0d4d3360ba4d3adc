/*
 * Compares a picture (three channels) or mask (one channel) with the label image's height and
 * width, putting the pass's name into the text handed to the shared shape check.
 */
#include "vexel_svg/tracer/cleanup/checks.hpp"

#include <string>

#include "vexel_svg/tracer/input/window.hpp"

namespace vexel_svg::tracer::cleanup_detail {

void check_picture(const core::Labels& lbl, const core::Image& rgb, const char* pass) {
  detail::check_shape(rgb, lbl.height(), lbl.width(), 3, (std::string(pass) + ": picture").c_str());
}

void check_mask(const core::Labels& lbl, const core::Mask& m, const char* pass) {
  detail::check_shape(m, lbl.height(), lbl.width(), 1, (std::string(pass) + ": mask").c_str());
}

}  // namespace vexel_svg::tracer::cleanup_detail
