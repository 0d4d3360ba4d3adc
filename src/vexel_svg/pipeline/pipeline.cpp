// trace_image: the list of the trace's stages, each in the file named after it.
#include "vexel_svg/pipeline/pipeline.hpp"

#include <optional>
#include <utility>

#include "core/stop.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace vexel_svg::tracer {

using namespace pipeline_detail;

TraceResult trace_image(const core::Image& rgba) {
  TraceOptions opt;
  return trace_image(rgba, opt);
}

TraceResult trace_image(const core::Image& rgba, TraceOptions& options) {
  const TraceOptions& opt = options.validate();
  Prepared pr = prepare_and_label(rgba, opt, clock_now());
  core::stop_point();
  RegionStage rs = build_regions(pr);
  core::stop_point();
  const OutputScale os = output_scale(pr);
  TracedShapes traced;
  std::optional<core::Labels> top;
  if (rs.rid && opt.engine_kind() == Engine::contour) {
    traced.shapes = trace_shared_borders(pr, rs, os.k_coord);
    rs.regions.clear();  // the borders' shapes stand in for the regions
  } else {
    top = stacking_labels(pr, rs);
    traced = vectorise_regions(pr, rs, os, top ? &*top : nullptr);
    if (traced.shapes.empty() && !rs.regions.empty() && opt.smoothing > 0 &&
        opt.engine_kind() == Engine::contour) {
      // The outline smoothing's reach grows with the longest side, so on a picture thinner
      // than it (a strip one pixel high, a single pixel) every region fades below the outline
      // level and the picture would come out with nothing: its regions are traced once more
      // without smoothing, along their pixel edges.
      TraceOptions plain = opt;
      plain.smoothing = 0.0;
      pr.opt = &plain;
      traced = vectorise_regions(pr, rs, os, top ? &*top : nullptr);
      pr.opt = &opt;
    }
  }
  core::stop_point();
  if (top && opt.strokes) stroke_lines(rs.regions, *top, traced, pr.unit, os.k_coord);
  // The free memory the tracing threads' arenas keep is handed back by the process that runs
  // conversions one after another (the pool's worker once it has replied, the in-process batch
  // between pictures), not here, where it would lengthen every conversion.
  return finish_document(pr, os, std::move(traced));
}

}  // namespace vexel_svg::tracer
