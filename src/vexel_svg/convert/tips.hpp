#pragma once
// Advice texts after a conversion: up to three short hints (Indonesian, as the user reads them)
// on getting a better result from the same picture.
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::convert {

// A picture whose longer side is at most this many pixels can be enlarged by the AI upscaler.
inline constexpr int UPSCALE_MAX = 2000;

// The advice for one conversion, in rule order, at most three:
//   1. small (long side <= UPSCALE_MAX), AI enlargement allowed but not done;
//   2. otherwise, small (long side < 1200);
//   3. more than 80 colours from a "full-tone" trace asked for at most 10;
//   4. more than 15000 anchors;
//   5. icon split asked for but no icon found;
//   6. the automatic choice said "illustration" but fewer than 40 shapes came out.
// `stats` is the trace statistics map ("ai_upscale", "icons", "preset" are read; absent reads
// as false / 0 / none); `size` is the source picture's (width, height); `paths`, `anchors` and
// `colors` are the result's shape, anchor and distinct-fill counts.
std::vector<std::string> tips(const core::Json& stats, std::pair<int, int> size,
                              const tracer::TraceOptions& options, long long paths,
                              long long anchors, long long colors);

}  // namespace vexel_svg::convert
