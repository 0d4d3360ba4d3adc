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
#include "vexel_svg/pipeline/pipeline.hpp"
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

struct OutputScale {
  double out_scale = 1.0, k_coord = 1.0, out_w = 0.0, out_h = 0.0, speck_px = 0.0;
};
OutputScale output_scale(const Prepared& pr);

// The shapes of a trace in paint order, in artboard units, and what making them counted.
struct TracedShapes {
  std::vector<SvgShape> shapes;
  std::map<int, std::size_t> shape_of;  // region (stacking order) -> its fill in `shapes`
  long long repaired = 0, snapped = 0, smoothed = 0;
};

// Shared-border mode: every border between two regions traced once for both sides. One
// shape per region of the extraction list with a ring, the largest first (extraction order
// on ties). Needs `rs.rid`.
std::vector<SvgShape> trace_shared_borders(const Prepared& pr, const RegionStage& rs,
                                           double k_coord);

// The stacking labels: for every work pixel the last region (stacking order) whose filled mask
// holds it, -1 where none does. Made only when primitives, hidden outlines or stroke lines ask
// for them, with the contour engine, outside shared-border mode and with some region.
std::optional<core::Labels> stacking_labels(const Prepared& pr, const RegionStage& rs);

// The pixels of box `sl` that a region above region `ri` covers, from the stacking labels.
core::Mask later_than(const core::Labels& top, const core::Box& sl, int ri);

// The erosions of `later` by the 3 x 3 cross, pixels outside the grid reading as set, once and
// `reach` times: {binary_erosion(later, cross(), 1, 1), binary_erosion(later, cross(), reach, 1)}.
std::pair<core::Mask, core::Mask> cross_erosions(const core::Mask& later, int reach);

// Whether the Gaussian blur of `filled` (zeros outside) with standard deviation `sigma` > 0.05
// reaches 0.5 somewhere: max(gaussian_filter(filled as 0 / 1, sigma, Border::Constant)) >= 0.5,
// told without the filter where bounds settle it.
bool blur_reaches_half(const core::Mask& filled, double sigma);

// Every region of `rs` vectorised in its own frame: its outlines (with sub-pixel edges when a
// coverage band is asked for), self-repair and the anchor budget, then primitive snapping and
// hidden outlines against what later regions cover (with the stacking labels `top` only). A
// region with no outline left has no shape. The first failure in stacking order is raised.
TracedShapes vectorise_regions(const Prepared& pr, const RegionStage& rs, const OutputScale& os,
                               const core::Labels* top);

// Regions that are lines of one even width get a stroked centre line directly above their
// fill; the fill goes when the stroke and the regions above cover it.
void stroke_lines(const std::vector<Region>& regions, const core::Labels& top,
                  TracedShapes& traced, double unit, double k_coord);

// Edge alignment, pruning, the counts and the SVG document of the finished shapes.
TraceResult finish_document(const Prepared& pr, const OutputScale& os, TracedShapes traced);

// The region tracer, bound to one trace's options and scales.
class RegionTracer {
 public:
  RegionTracer(const TraceOptions& opt, int factor, double scale, double speck_px)
      : opt_(opt), factor_(factor), scale_(scale), speck_px_(speck_px) {}
  // Closed outlines of `filled` in its own pixel frame (possibly empty).
  // With the contour engine, `loops` (when given) are outlines(filled, soft), made once for
  // every tolerance the region is traced at.
  std::vector<core::Subpath> trace_region(const core::Mask& filled, double tolerance,
                                          bool fair = true, const core::Image* soft = nullptr,
                                          const std::vector<core::Polyline>* loops = nullptr) const;
  // The contour engine's iso-lines of `filled` (or of `soft`, when given), before any fit: the
  // same for every tolerance and fairing.
  std::vector<core::Polyline> outlines(const core::Mask& filled, const core::Image* soft) const;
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
