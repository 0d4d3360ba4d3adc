#pragma once
// The trace: one RGBA picture in memory becomes the vector result of one conversion.
//
// `trace_image` runs the stages in a fixed order: options check, preparation (denoise,
// pre-upscale, background), palette and labels, the label cleanup chain, black-and-white
// snapping and the region list, the output scale, vectorising (region by region, or all borders
// at once in shared-border mode), self-repair and the anchor budget, primitive snapping and
// hidden outlines, stroke lines, edge alignment and the SVG document.
//
// Two length units: work pixels (the picture after the integer pre-upscale `factor`) in which
// outlines are traced, each region inside its own box; and artboard units, in which the
// document is written. Outlines put the top-left corner of the pixel in row r, column c at
// (c, r).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "core/json.hpp"
#include "vexel_svg/svg/svgshape.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::tracer {

// --- Tuning constants of the trace (lengths and areas are scaled where noted) ---------------
inline constexpr double SUBPIXEL_SIGMA = 0.35;  // x factor: least blur along a coverage field
inline constexpr double SUBPIXEL_FIT = 2.0;     // classic fit unit with coverage: scale / this
inline constexpr long long SUBPIXEL_SMALL = 400;  // x factor^2: regions first traced without coverage
inline constexpr double BG_DE = 12.0;        // background: ink within this of the border colour
inline constexpr double SMALL_INK_DE = 16.0;   // small regions this close take their ink's colour
// (The cleanup chain's constants are in tracer/cleanup/chain.hpp.)

// The result of one trace. `stats` holds, in this order: "quantize", "cleanup", "trace"
// (seconds, unrounded), "upscale" (the pre-upscale factor), "repaired", "primitives",
// "hidden_edges" (counts). Every record owns its own `stats` and `shapes`.
struct TraceResult {
  std::string svg;          // the SVG document of `shapes`
  double width = 0.0;       // artboard width, unrounded
  double height = 0.0;      // artboard height, unrounded
  int paths = 0;            // number of shapes
  long long anchors = 0;    // sum of count_anchors over the shapes' subpaths
  int colors = 0;           // distinct fill texts (a stroke and a fill of one colour count once)
  int palette_size = 0;     // number of inks
  double seconds = 0.0;     // from just after the options check to the end of the trace
  core::Json stats = core::Json::object();
  std::vector<SvgShape> shapes;  // paint order: each shape over all before it
};

// Traces `rgba` (h x w x 4 floats 0..255, straight alpha). `options` is validated in place (the
// caller sees it clamped); without options the defaults are used. Raises ValueError for an
// invalid enumerated option or a picture with no pixel (or not four channels); every error of a
// stage passes through unchanged. Deterministic: the same picture and options give the same
// document byte for byte.
TraceResult trace_image(const core::Image& rgba, TraceOptions& options);
TraceResult trace_image(const core::Image& rgba);

// --- Output scale and coordinate mapping ------------------------------------------------------
// Artboard units per picture pixel that give a w x h picture an artboard of at least `min_mp`
// megapixels with tidy proportions; 1.0 when min_mp <= 0 or the picture is already that large.
double artboard_scale(long long w, long long h, double min_mp);

// The largest 99th-percentile inner distance (work pixels) of a region tried as a stroke.
double strokes_max_half(double unit);

// Per-channel mean (64-bit sums, in raster order) of the x 3 `pixels_rgb` where `mask_inner`
// is set, or where `mask_all` is set when `mask_inner` is empty. The masks' first pixel is the
// picture's pixel (oy, ox).
std::array<double, 3> mean_colour(const core::Image& pixels_rgb, const core::Mask& mask_all,
                                  const core::Mask& mask_inner, int oy = 0, int ox = 0);

// "#RRGGBB" of an RGB colour: each channel rounded half to even and clipped to 0..255.
std::string hex_colour(const std::array<double, 3>& rgb);

}  // namespace vexel_svg::tracer
