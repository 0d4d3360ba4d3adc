// Preparation, palette, labels and the label cleanup chain of a trace.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/errors.hpp"
#include "core/stop.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/chain.hpp"
#include "vexel_svg/tracer/palette/antialias.hpp"
#include "vexel_svg/tracer/palette/labels.hpp"
#include "vexel_svg/tracer/palette/palette.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "vexel_svg/tracer/input/prepare.hpp"

namespace vexel_svg::tracer::pipeline_detail {

double clock_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Pixels [0, n) of the work picture and of the mask of the pixels that take part (all of them
// on white, else the opaque ones) from RGBA values: floats, or the enlargement's bytes (whole
// numbers 0..255 either way, so both give the same floats). True when some pixel is left out.
template <class T>
bool composite_pixels(const T* src, std::size_t n, bool white, float* dst, uint8_t* valid) {
  if (white) {
    // Composited on white in 32-bit floats, the way the palette sees the picture. An opaque
    // pixel (alpha 1 exactly) comes to v * 1 + 255 * 0 = v + 0 without the products.
    for (std::size_t i = 0; i < n; ++i) {
      const T* px = src + 4 * i;
      float* out = dst + 3 * i;
      if (px[3] == T(255)) {
        for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(px[c]) + 0.0f;
      } else {
        const float a = static_cast<float>(px[3]) / 255.0f;
        for (int c = 0; c < 3; ++c)
          out[c] = static_cast<float>(px[c]) * a + 255.0f * (1.0f - a);
      }
    }
    std::fill(valid, valid + n, uint8_t{1});
    return false;
  }
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = static_cast<float>(src[4 * i + 3]) / 255.0f;
    for (int c = 0; c < 3; ++c) dst[3 * i + c] = static_cast<float>(src[4 * i + c]);
    const bool out = a < 0.5f;
    valid[i] = out ? 0 : 1;
    any |= out;
  }
  return any;
}

// Both are written whole by the callers, so fresh ones are not filled first: the bands that
// write them take their pages' faults side by side. Buffers of another shape are made afresh.
void shape_work(int h, int w, core::Image& rgb, core::Mask& valid) {
  if (rgb.height() != h || rgb.width() != w || rgb.channels() != 3) rgb = core::Image(h, w, 3, core::no_fill);
  if (valid.height() != h || valid.width() != w || valid.channels() != 1)
    valid = core::Mask(h, w, 1, core::no_fill);
}

// The work picture and its mask from the RGBA picture; true when some pixel is left out.
bool composite(const core::Image& rgba, bool white, core::Image& rgb, core::Mask& valid) {
  shape_work(rgba.height(), rgba.width(), rgb, valid);
  const std::size_t n = static_cast<std::size_t>(rgba.height()) * rgba.width();
  std::atomic<bool> left_out{false};
  // Every pixel on its own: ranges of them side by side.
  core::parallel_ranges(n, std::size_t(1) << 16, [&](std::size_t lo, std::size_t hi) {
    if (composite_pixels(rgba.data() + 4 * lo, hi - lo, white, rgb.data() + 3 * lo, valid.data() + lo))
      left_out.store(true, std::memory_order_relaxed);
  });
  return left_out.load();
}

// The same from the picture enlarged by `factor`, each band of the enlargement's bytes turned
// into the work picture's rows as it comes: the enlarged RGBA picture is never whole in memory.
bool composite_enlarged(const core::Image& rgba, int factor, bool antiring, bool white,
                        core::Image& rgb, core::Mask& valid) {
  shape_work(rgba.height() * factor, rgba.width() * factor, rgb, valid);
  const std::size_t w = static_cast<std::size_t>(rgba.width()) * factor;
  std::atomic<bool> left_out{false};
  _upscale8_bands(rgba, factor, antiring, [&](int y0, int y1, const uint8_t* rows) {
    if (composite_pixels(rows, static_cast<std::size_t>(y1 - y0) * w, white, rgb.row(y0), valid.row(y0)))
      left_out.store(true, std::memory_order_relaxed);
  });
  return left_out.load();
}

}  // namespace

Prepared prepare_labels(const core::Image& rgba_in, const TraceOptions& opt, double t0) {
  Prepared pr;
  pr.opt = &opt;
  pr.t0 = t0;
  pr.h0 = rgba_in.height();
  pr.w0 = rgba_in.width();
  // An empty picture would divide by zero in the pre-upscale and the artboard scale.
  if (pr.h0 <= 0 || pr.w0 <= 0)
    throw core::ValueError("picture has no pixels (" + std::to_string(pr.w0) + " x " +
                           std::to_string(pr.h0) + ")");
  if (rgba_in.channels() != 4)
    throw core::ValueError("picture must have 4 channels (RGBA), not " +
                           std::to_string(rgba_in.channels()));

  // Preparation: denoise and pre-upscale into a working copy; the caller's array is not written.
  pr.factor = work_factor(opt, pr.h0, pr.w0);
  core::Image rgba;
  const core::Image* cur = &rgba_in;
  if (opt.denoise > 0) {
    rgba = denoise(*cur, opt.denoise);
    cur = &rgba;
  }
  core::Mask valid;
  const bool white = opt.background == "white";
  if (pr.factor > 1) {
    // Enlarged as bytes, band by band: the float RGBA picture would be four times their size.
    pr.has_transparency = composite_enlarged(*cur, pr.factor, opt.antiring, white, pr.rgb, valid);
  } else {
    pr.has_transparency = composite(*cur, white, pr.rgb, valid);
  }
  rgba = core::Image();  // the RGBA copy goes before the palette is built
  pr.h = pr.rgb.height();
  pr.w = pr.rgb.width();

  pr.unit = static_cast<double>(pr.factor) * opt.source_scale;
  pr.merge_de = 3.0 + 20.0 * (1.0 - (opt.colors - 1) / 99.0);

  // Palette and labels.
  const double min_px = static_cast<double>(std::max(opt.noise, 4)) * pr.factor * pr.factor;
  const core::Grid<float> pal = build_palette(pr.rgb, valid, opt.colors, min_px, 0, opt.fills,
                                              opt.fine_palette, opt.shades, pr.unit);
  pr.n_ink = pal.height();
  // Every label is written by assign_labels.
  pr.lbl = assign_labels(pr.rgb, pal, core::Labels(pr.h, pr.w, 1, core::no_fill));
  pr.n_labels = pr.n_ink;
  if (pr.has_transparency) {
    // The pixels left out get the label after the inks.
    core::parallel_ranges(valid.size(), std::size_t(1) << 16, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i)
        if (!valid[i]) pr.lbl[i] = pr.n_ink;
    });
    pr.n_labels = pr.n_ink + 1;
  }
  valid = core::Mask();
  pr.t_quant = clock_now();
  core::stop_point();

  pr.edges = edge_mask(pr.rgb);
  pr.scale = std::max(static_cast<double>(pr.factor), std::max(pr.h, pr.w) / 1250.0);
  return pr;
}

ChainInput chain_input(const Prepared& pr) {
  return ChainInput{.opt = *pr.opt,
                    .rgb = pr.rgb,
                    .edges = pr.edges,
                    .n_ink = pr.n_ink,
                    .n_labels = pr.n_labels,
                    .factor = pr.factor,
                    .unit = pr.unit,
                    .scale = pr.scale,
                    .merge_de = pr.merge_de};
}

Prepared prepare_and_label(const core::Image& rgba_in, const TraceOptions& opt, double t0) {
  Prepared pr = prepare_labels(rgba_in, opt, t0);
  // The cleanup chain (its order: tracer/cleanup/chain.cpp).
  pr.lbl = run_cleanup_chain(std::move(pr.lbl), chain_input(pr));
  pr.t_clean = clock_now();
  return pr;
}

}  // namespace vexel_svg::tracer::pipeline_detail
