#pragma once
// Window operations shared by the palette's flat mask and the edge passes: square minimum and
// maximum filters clipped at the picture's border, and one channel of a picture as a plane.
#include <cstdint>
#include <string>

#include "core/errors.hpp"
#include "core/grid.hpp"

namespace vexel_svg::tracer::detail {

// Square s x s maximum (minimum) of a one-channel grid: the window of index i covers
// i - s/2 .. i + s - 1 - s/2 on each axis (an odd s is centred) and is clipped to the grid,
// which equals mirroring the grid at its border. s <= 1 returns a copy.
core::Grid<float> max_filter(const core::Grid<float>& g, int s);
core::Grid<float> min_filter(const core::Grid<float>& g, int s);
core::Grid<uint8_t> max_filter(const core::Grid<uint8_t>& g, int s);
core::Grid<uint8_t> min_filter(const core::Grid<uint8_t>& g, int s);
core::Grid<int32_t> max_filter(const core::Grid<int32_t>& g, int s);
core::Grid<int32_t> min_filter(const core::Grid<int32_t>& g, int s);

// Channel c of an h x w x C picture as an h x w plane.
core::Grid<float> plane(const core::Grid<float>& pic, int c);

// Largest per-channel spread of the s x s window around every pixel of an h x w x 3 picture:
// max over channels of (window maximum - window minimum), in 32-bit floats.
core::Grid<float> local_range(const core::Grid<float>& rgb, int s);

// Raises ValueError unless `g` is h x w with `channels` channels: arrays of one picture that
// disagree in shape would otherwise be read past their end.
template <class T>
void check_shape(const core::Grid<T>& g, int h, int w, int channels, const char* name) {
  if (g.height() != h || g.width() != w || g.channels() != channels)
    throw core::ValueError(std::string(name) + " has shape (" + std::to_string(g.height()) + ", " +
                           std::to_string(g.width()) + ", " + std::to_string(g.channels()) +
                           "), expected (" + std::to_string(h) + ", " + std::to_string(w) + ", " +
                           std::to_string(channels) + ")");
}

}  // namespace vexel_svg::tracer::detail
