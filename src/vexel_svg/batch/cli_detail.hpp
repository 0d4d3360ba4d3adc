#pragma once
// Steps of the command line that its tests call on their own; callers use cli.hpp.
#include <string>
#include <vector>

#include "core/argparse.hpp"
#include "core/json.hpp"
#include "vexel_svg/batch/cli.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::cli {

// Declares the trace settings (defaults of the named preset) and the output-file switches on a
// command's parser.
void _add_trace_args(core::argparse::Parser& p, const std::string& preset);
// The validated trace options of parsed arguments. Fields without an option keep the record's
// own defaults, whatever the preset.
tracer::TraceOptions _options(const core::Json& a);
// ("svg"), then "eps" and "jpg" when asked for, in this fixed order.
std::vector<std::string> _formats(const core::Json& a);

}  // namespace vexel_svg::cli
