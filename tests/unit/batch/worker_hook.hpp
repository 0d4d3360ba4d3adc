#pragma once
// The stand-in conversion of the batch tests. By the source's file name: "slow" waits 0.3 s;
// "oom" runs out of memory and "die" ends its process, both only inside a pool worker; "bad" is
// no picture, and so is "grow" while it holds fewer than 10 bytes, and "unread" inside a pool
// worker only; "empty" fails with an empty text; "auto" returns statistics of an automatic preset
// choice without writing. Otherwise it writes the destination with the source path and
// "worker" or "parent". "steps" marks "<dst>.running" and then polls core::stop_point() between
// steps for a minute. "span" writes "<dst>.span": the steady clock's count at its start and after
// its wait (the clock is the machine's, the same in every process).
#include <string>
#include <vector>

#include "vexel_svg/batch/conversion.hpp"

vexel_svg::convert::TraceFileOutcome test_conversion(const std::string& src, const std::string& dst,
                                            const vexel_svg::tracer::TraceOptions& options,
                                            const std::vector<std::string>& formats);
