#pragma once
// The one place where the batch layer reaches the conversion of a picture file.
//
// convert_one (batch.hpp) calls whatever function is installed here, in the parent process and
// in every worker process alike. The process entry installs the program's conversion once,
// before the worker hook and the command line run; tests install conversions of their own.
// Nothing else changes it, so it is set once per process and only read afterwards.
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vexel_svg::tracer {
struct TraceOptions;
}

namespace vexel_svg {

// What the batch layer reads of a conversion: the trace's own duration in seconds, the counts of
// the written SVG, and its statistics map (keys "icons", "preset", "tips" when present).
struct TraceFileOutcome {
  double seconds = 0.0;
  int paths = 0;
  int anchors = 0;
  int colors = 0;
  core::Json stats = core::Json::object();
};

// Converts the picture `src` into `dst` (and its extras for `formats`), writing all files or
// none; throws on failure.
using TraceFileFn = std::function<TraceFileOutcome(
    const std::string& src, const std::string& dst, const tracer::TraceOptions& options,
    const std::vector<std::string>& formats)>;

// Installs the conversion (call once, at process start).
void set_trace_file(TraceFileFn fn);
// The installed conversion; without one, a function that fails with NotImplementedError.
const TraceFileFn& trace_file_fn();

}  // namespace vexel_svg
