#pragma once
// The conversion of a picture file as the batch layer calls it.
//
// convert_one (batch.hpp) calls convert::trace_file_outcome, in the parent process and in every
// worker process alike. A test may install a conversion of its own once, before any job runs
// (its worker hook does the same in the workers); nothing else changes it.
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "vexel_svg/convert/convert.hpp"

namespace vexel_svg::batch {

// Converts the picture `src` into `dst` (and its extras for `formats`), writing all files or
// none; throws on failure.
using TraceFileFn = std::function<convert::TraceFileOutcome(
    const std::string& src, const std::string& dst, const tracer::TraceOptions& options,
    const std::vector<std::string>& formats)>;

// Replaces the conversion (tests only; call once, before any job runs).
void set_trace_file(TraceFileFn fn);
// The conversion: the installed one, else convert::trace_file_outcome.
const TraceFileFn& trace_file_fn();

}  // namespace vexel_svg::batch
