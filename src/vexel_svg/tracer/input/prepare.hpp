#pragma once
// Preparing the loaded picture for tracing: edge-preserving smoothing and whole-factor
// enlargement. Both take and return RGBA pictures as load_rgba makes them (h x w x 4 floats,
// whole numbers 0..255, straight alpha) and never change their input.
#include <cstdint>
#include <functional>

#include "core/grid.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::tracer {

// Window radius of the denoising, in pixels.
inline constexpr int DENOISE_RADIUS = 2;

// Smooths the colour channels without blurring edges. Every pixel's colour becomes the weighted
// mean of the colours in the disc dy² + dx² <= radius² + 0.5 around it; a neighbour's weight is
//   (its alpha / 255) * exp(-(dy² + dx²) / (2 (radius / 1.5)²) - |RGB difference|² / (2 sigma²)),
// with positions outside the picture reading the nearest edge pixel. `sigma` is in RGB channel
// units (0..255). A pixel whose weight sum is 1e-06 or less keeps its colour; alpha is never
// changed. All per-pixel arithmetic is 32-bit. sigma <= 0 returns the input unchanged.
// Throws ValueError when `radius` is below 1.
core::Image denoise(const core::Image& rgba, double sigma, int radius = DENOISE_RADIUS);

// Enlarges the picture to (h * factor) x (w * factor) as 8-bit straight-alpha RGBA (4 bytes per
// pixel): values rounded half to even to 8 bits, premultiplied by alpha, resized bicubically
// (all four channels alike, so colour stored under transparent pixels does not bleed), and back
// to straight alpha. With `antiring` every output channel is held within the minimum and maximum
// of the premultiplied source values of the 2x2 block that brackets its centre, so edges get no
// halo lighter or darker than either side. Throws ValueError when `factor` is below 1.
core::Grid<std::uint8_t> _upscale8(const core::Image& rgba, int factor, bool antiring = false);

// Takes rows Y0 .. Y1-1 of an enlargement, (Y1 - Y0) x W x 4 bytes, valid during the call only.
using UpscaleBand = std::function<void(int Y0, int Y1, const std::uint8_t* rows)>;

// The bytes of _upscale8 handed on band by band of output rows instead of as one picture, for
// a caller that turns them into something else at once: every row once, bands side by side on
// the threads of the budget, in no particular order. Throws ValueError when `factor` is below 1.
void _upscale8_bands(const core::Image& rgba, int factor, bool antiring, const UpscaleBand& band);

// The whole factor by which the trace enlarges an h x w picture first: with `upscale_small`, a
// picture whose longest side is shorter than `work_size` is enlarged by ceil(work_size /
// longest side), at most 8; otherwise 1.
int work_factor(const TraceOptions& opt, int h, int w);

namespace detail {
// The bicubic step of _upscale8 on premultiplied h x w x 4 bytes, enlarged by `factor`, with
// output pixel X sampling the source at (X + 0.5) / factor - 0.5 and the edges repeating
// outside: by libvips's affine transform (any factor), and by the same 12-bit fixed-point
// arithmetic done row by row (factors 2, 4 and 8 only, where it gives the same bytes).
// The fixed-point form works in bands of band_rows output rows (< 1: its own choice), each
// from the source rows it reads; the bytes do not depend on the bands.
core::Grid<std::uint8_t> bicubic_vips(const std::uint8_t* pre, int h, int w, int factor);
core::Grid<std::uint8_t> bicubic_fixed(const std::uint8_t* pre, int h, int w, int factor,
                                       int band_rows = 0);
// _upscale8 with its route chosen: by libvips (by_vips, or a factor the fixed-point form does
// not take), else by the fixed-point form; either way finished in bands of band_rows output
// rows (< 1: its own choice). The bytes depend on neither.
core::Grid<std::uint8_t> upscale8(const core::Image& rgba, int factor, bool antiring, bool by_vips,
                                  int band_rows);
// _upscale8_bands with its route and bands chosen as for upscale8.
void upscale8_bands(const core::Image& rgba, int factor, bool antiring, bool by_vips,
                    int band_rows, const UpscaleBand& band);
}  // namespace detail

}  // namespace vexel_svg::tracer
