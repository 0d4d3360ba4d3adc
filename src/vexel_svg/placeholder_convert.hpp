#pragma once
// PLACEHOLDER conversion, installed by the process entry until the real picture conversion
// (trace_file) is part of the program. It decodes the picture with libvips, so unreadable files
// fail as they will with the real conversion, and writes an SVG of the picture's size holding one
// grey rectangle. It exists only so that convert, watch, the pool and the log run end to end.
#include <string>
#include <vector>

#include "vexel_svg/convert_seam.hpp"

namespace vexel_svg::placeholder {

TraceFileOutcome trace_file(const std::string& src, const std::string& dst,
                            const tracer::TraceOptions& options,
                            const std::vector<std::string>& formats);

}  // namespace vexel_svg::placeholder
