#pragma once
// The label cleanup chain: the passes that turn the raw label image into clean regions, as one
// table in their fixed order. Each pass's result replaces the label image; a pass whose option
// is off leaves it as it is. The order matters: later passes read what the earlier ones left
// (the wisp pass reads lines already unified, shading smoothing reads the settled pixels of the
// edge regions, the dust pass runs after every merge).
#include <array>
#include <optional>

#include "core/grid.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::tracer {

// --- Tuning constants of the chain (lengths and areas are scaled where noted) ---------------
inline constexpr double SMALL_FILL = 150.0;    // x unit^2: small-region and dot-ink area
inline constexpr double WISP_BLEND = 1.5;      // cap of the wisp width in the blend width
inline constexpr double FLICKER_BAND = 1.0;    // x scale
inline constexpr double SOFT_MERGE_WINDOW = 2.0;  // x scale
inline constexpr double SOFT_MERGE_BORDER = 2.0;  // x scale
inline constexpr double EVEN_WINDOW = 2.0;     // x scale
inline constexpr double EVEN_BORDER = 10.0;    // x scale

// What the passes read besides the label image: the trace's options, the work picture, its
// edge pixels and the trace's units.
struct ChainInput {
  const TraceOptions& opt;
  const core::Image& rgb;   // work picture, sRGB 0..255
  const core::Mask& edges;  // edge pixels of the work picture
  int n_ink = 0;            // inks 0 .. n_ink-1
  int n_labels = 0;         // n_ink, plus one untraced label when the picture has transparency
  int factor = 1;           // integer pre-upscale
  double unit = 1.0;        // work pixels per source pixel
  double scale = 1.0;       // length unit of the thresholds
  double merge_de = 0.0;    // palette merge distance
};

// What the chain carries from pass to pass.
struct ChainState {
  core::Labels lbl;
  std::optional<core::Mask> settled;  // edge regions' settled pixels, until shading reads them
};

// One pass of the chain, by name.
struct CleanupPass {
  const char* name;
  void (*run)(ChainState& st, const ChainInput& in);
};

// The passes in the order the chain runs them.
extern const std::array<CleanupPass, 17> CLEANUP_CHAIN;

// Runs every pass of CLEANUP_CHAIN in order on `lbl` and returns the cleaned label image.
core::Labels run_cleanup_chain(core::Labels lbl, const ChainInput& in);

}  // namespace vexel_svg::tracer
