#pragma once
// Every shared tool of the label cleanup passes at once, for the trace stages outside the
// passes that use several of them; the passes include the headers they need.
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_lab.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"
