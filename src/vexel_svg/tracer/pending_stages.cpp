// Placeholders for stages that are not built yet: each does nothing, so the trace around it
// behaves as if the stage found nothing.
#include "vexel_svg/tracer/pending_stages.hpp"

namespace vexel_svg::tracer::pending {

// Not built yet: no border is traced, so the shared-border mode yields no shape.
AbutRings abut_regions(const core::Grid<int64_t>&, const core::Json&, double, const core::Image*,
                       const core::Grid<double>*) {
  return {};
}

}  // namespace vexel_svg::tracer::pending
