#pragma once
// The stages of one trace, shared by the pipeline's source files. Every value here belongs to
// one call of trace_image. Also the coordinate mapping of the written outlines, which the tests
// check alone.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "core/labeling.hpp"
#include "vexel_svg/tracer/cleanup/chain.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer::pipeline_detail {

using Rgb = std::array<double, 3>;

// Seconds on the monotonic clock.
double clock_now();

// What preparation, labelling and cleanup leave for the later stages.
struct Prepared {
  const TraceOptions* opt = nullptr;
  double t0 = 0.0, t_quant = 0.0, t_clean = 0.0;
  int h0 = 0, w0 = 0;   // the picture handed in
  int factor = 1;       // integer pre-upscale
  int h = 0, w = 0;     // the work picture
  core::Image rgb;      // h x w x 3, 0..255
  core::Labels lbl;     // cleaned labels; n_ink marks untraced pixels
  int n_ink = 0, n_labels = 0;
  bool has_transparency = false;
  core::Mask edges;     // edge pixels of the work picture
  double scale = 1.0;   // length unit of the thresholds
  double unit = 1.0;    // work pixels per source pixel
  double merge_de = 23.0;
};

// Options already validated; t0 taken by the caller.
Prepared prepare_and_label(const core::Image& rgba, const TraceOptions& opt, double t0);
// The same up to the raw labels and the edge pixels, before the cleanup chain (`lbl` uncleaned,
// t_clean unset), and the chain's input for it (it refers to `pr`, which must outlive it).
Prepared prepare_labels(const core::Image& rgba, const TraceOptions& opt, double t0);
ChainInput chain_input(const Prepared& pr);

// The stacked region list and what shared-border mode needs.
struct RegionStage {
  std::vector<Region> regions;  // stacking order
  std::map<int, Rgb> ink_rgbs;  // ink -> mean colour (inks with pixels only)
  std::optional<core::Grid<int64_t>> rid;  // only with `abut`: extraction index on own pixels
  std::vector<Rgb> abut_rgb;    // extraction order, only with rid
  std::vector<int64_t> abut_area;
};

RegionStage build_regions(const Prepared& pr);

// The erosions of `later` by the 3 x 3 cross, pixels outside the grid reading as set, once and
// `reach` times: {binary_erosion(later, cross(), 1, 1), binary_erosion(later, cross(), reach, 1)}.
std::pair<core::Mask, core::Mask> cross_erosions(const core::Mask& later, int reach);

struct OutputScale {
  double out_scale = 1.0, k_coord = 1.0, out_w = 0.0, out_h = 0.0, speck_px = 0.0;
};
OutputScale output_scale(const Prepared& pr);

// The region tracer, bound to one trace's options and scales.
class RegionTracer {
 public:
  RegionTracer(const TraceOptions& opt, int factor, double scale, double speck_px)
      : opt_(opt), factor_(factor), scale_(scale), speck_px_(speck_px) {}
  // Closed outlines of `filled` in its own pixel frame (possibly empty).
  std::vector<core::Subpath> trace_region(const core::Mask& filled, double tolerance,
                                          bool fair = true,
                                          const core::Image* soft = nullptr) const;
  // Rings of at least speck_px square work pixels (all of them when speck_px is 0).
  std::vector<core::Subpath> clear_specks(std::vector<core::Subpath> sub) const;
  // Anchors of `sub` in the written file: drawing commands plus one start per drawable ring.
  static long long file_anchors(const std::vector<core::Subpath>& sub);

 private:
  const TraceOptions& opt_;
  int factor_;
  double scale_;
  double speck_px_;
};

}  // namespace vexel_svg::tracer::pipeline_detail

namespace vexel_svg::tracer {

// Every point (x, y) mapped to ((x + dx) * k, (y + dy) * k); a new list, nothing else changes.
std::vector<core::Subpath> _shift_scale(const std::vector<core::Subpath>& subpaths, double dx,
                                        double dy, double k);

}  // namespace vexel_svg::tracer
