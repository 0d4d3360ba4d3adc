#pragma once
// Picture helpers shared by the palette's flat mask and the edge passes: one channel as a
// plane, the per-channel window spread, and the shape check of a stage's arrays.
#include <cstdint>
#include <functional>
#include <string>

#include "core/errors.hpp"
#include "core/grid.hpp"

namespace vexel_svg::tracer::detail {

// Channel c of an h x w x C picture as an h x w plane.
core::Grid<float> plane(const core::Grid<float>& pic, int c);

// Largest per-channel spread of the s x s window around every pixel of an h x w x 3 picture:
// max over channels of (window maximum - window minimum), in 32-bit floats.
// A zero spread is always +0; the row form hands over one row of it at a time, for rows
// 0, 1, ... (delivered once more from row 0 if the picture holds a NaN or an infinity), or
// only for the rows that are multiples of row_step.
core::Grid<float> local_range(const core::Grid<float>& rgb, int s);
void local_range_rows(const core::Grid<float>& rgb, int s,
                      const std::function<void(int, const float*)>& row, int row_step = 1);
// The row form on bands of band_rows rows side by side: `row` is called from several threads
// at once, each row (or a NaN's band once more) from one thread, rows of a band in order.
// Gives the numbers of the plain row form, whatever band_rows is.
void local_range_bands(const core::Grid<float>& rgb, int s,
                       const std::function<void(int, const float*)>& row, int row_step,
                       int band_rows);
// Whether every value of `g` is a finite number (no NaN, no infinity); stretches of the values
// side by side.
bool all_finite(const core::Grid<float>& g);
// The band height the picture-wide forms use.
int local_range_band_rows(const core::Grid<float>& rgb, int s);
// local_range(rgb, s) >= threshold, without the picture-sized spread.
core::Mask local_range_at_least(const core::Grid<float>& rgb, int s, float threshold);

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
