// Finishing a trace: edge alignment, pruning, the counts, the statistics and the SVG document.
#include <set>
#include <string>

#include "vexel_svg/pipeline/align.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::tracer::pipeline_detail {

// Takes the traced shapes by value and edits them in place, so the document, counts and returned
// shapes all describe the same final geometry. Edges are aligned first, then subpaths are pruned
// and empty shapes dropped, and only then is anything counted or written.
TraceResult finish_document(const Prepared& pr, const OutputScale& os, TracedShapes traced) {
  const TraceOptions& opt = *pr.opt;
  std::vector<SvgShape>& shapes = traced.shapes;
  if (opt.engine_kind() == Engine::contour && opt.align_edges > 0 && !shapes.empty() &&
      !opt.abut) {
    std::vector<std::vector<core::Subpath>> paths;
    for (const auto& s : shapes) paths.push_back(s.subpaths);
    // The tolerance is scaled to artboard units: a setting of 0.5 at an output scale of 4 allows
    // sideways moves up to 2.
    auto aligned = align_edges(paths, opt.align_edges * os.out_scale);
    for (std::size_t i = 0; i < shapes.size() && i < aligned.size(); ++i)
      shapes[i].subpaths = std::move(aligned[i]);
  }
  // Shapes with a positive stroke skip pruning and keep their subpaths as traced.
  for (auto& s : shapes)
    if (s.stroke <= 0) s.subpaths = prune_subpaths(s.subpaths);
  std::erase_if(shapes, [](const SvgShape& s) { return s.subpaths.empty(); });
  long long anchors = 0;
  for (const auto& s : shapes) anchors += count_anchors(s.subpaths);
  // Taken before the SVG is built, so writing time counts in the total seconds but not in "trace".
  const double t_trace = clock_now();
  TraceResult res;
  res.svg = build_svg(shapes, os.out_w, os.out_h, GENERATOR, opt.groups, split::layer_groups);
  res.width = os.out_w;
  res.height = os.out_h;
  res.paths = static_cast<int>(shapes.size());
  res.anchors = anchors;
  // Distinct fill strings: fills A, A, B give 2 colors for 3 paths.
  std::set<std::string> fills;
  for (const auto& s : shapes) fills.insert(s.fill);
  res.colors = static_cast<int>(fills.size());
  res.palette_size = pr.n_ink;
  res.stats["quantize"] = pr.t_quant - pr.t0;
  res.stats["cleanup"] = pr.t_clean - pr.t_quant;
  res.stats["trace"] = t_trace - pr.t_clean;
  res.stats["upscale"] = pr.factor;
  res.stats["repaired"] = traced.repaired;
  res.stats["primitives"] = traced.snapped;
  res.stats["hidden_edges"] = traced.smoothed;
  // Moved last, since the writer and counts above still read the shapes.
  res.shapes = std::move(shapes);
  res.seconds = clock_now() - pr.t0;
  return res;
}

}  // namespace vexel_svg::tracer::pipeline_detail
