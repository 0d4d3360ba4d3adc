// Output scale of a trace and the mapping from work pixels to artboard units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/numbers.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace vexel_svg::tracer {

// Scale that brings a w by h image up to at least min_mp megapixels; it never shrinks, so an image
// already large enough gets 1.0.
double artboard_scale(long long w, long long h, double min_mp) {
  const double target = min_mp * 1000000.0;
  if (min_mp <= 0 || static_cast<double>(w * h) >= target) return 1.0;
  const long long g = std::gcd(w, h);
  const long long uw = w / g, uh = h / g;
  // Smallest multiple of the reduced ratio that reaches the target: 1000 x 500 at 2 megapixels
  // reduces to 2:1, k is 1000, and the 2000 x 1000 artboard gives scale 2.
  const long long k = static_cast<long long>(std::ceil(std::sqrt(target / static_cast<double>(uw * uh))));
  // The reduced ratio gives whole artboard sides when a multiple of it lands close enough.
  if (static_cast<double>(k * k * uw * uh) <= 1.25 * target)
    return static_cast<double>(k * uw) / static_cast<double>(w);
  // Otherwise only the width is made whole: 999 x 700 at 1 megapixel would need k = 2, far too
  // large, so the width becomes 1195.
  return std::ceil(std::sqrt(target * static_cast<double>(w) / static_cast<double>(h))) /
         static_cast<double>(w);
}

// The shift is applied before the scale, so dx and dy are in the units of the input points.
std::vector<core::Subpath> _shift_scale(const std::vector<core::Subpath>& subpaths, double dx,
                                        double dy, double k) {
  const auto P = [&](const core::Point& p) { return core::Point{(p.x + dx) * k, (p.y + dy) * k}; };
  std::vector<core::Subpath> out;
  out.reserve(subpaths.size());
  for (const auto& sp : subpaths) {
    core::Subpath m{P(sp.start), {}};
    m.segs.reserve(sp.segs.size());
    for (const auto& s : sp.segs)
      m.segs.push_back(s.kind == 'C' ? core::Segment::cubic(P(s.c1), P(s.c2), P(s.p))
                                     : core::Segment::line(P(s.p)));
    out.push_back(std::move(m));
  }
  return out;
}

double strokes_max_half(double unit) { return strokes::STROKE_MAX_W * unit / 2 + 1.5; }

std::string hex_colour(const std::array<double, 3>& rgb) {
  int v[3];
  for (int c = 0; c < 3; ++c) {
    const double r = core::rhe(rgb[c]);
    // NaN cannot reach here from a region mean; clip keeps any other value in range.
    v[c] = static_cast<int>(std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 255.0));
  }
  // Seven characters and the terminator fill the buffer exactly, which relies on the clamp to
  // 0..255 above.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", v[0], v[1], v[2]);
  return buf;
}

namespace pipeline_detail {

OutputScale output_scale(const Prepared& pr) {
  const TraceOptions& opt = *pr.opt;
  OutputScale s;
  if (opt.size != 0)
    s.out_scale = static_cast<double>(opt.size) / std::max(pr.w0, pr.h0);
  else
    s.out_scale = artboard_scale(pr.w0, pr.h0, opt.artboard_mp);
  // Traced coordinates are in work pixels, pr.factor to one input pixel, so an output scale of 2
  // with factor 4 gives 0.5.
  s.k_coord = s.out_scale / pr.factor;
  s.out_w = pr.w0 * s.out_scale;
  s.out_h = pr.h0 * s.out_scale;
  // Dividing by k_coord squared turns an output area into work pixels; the output scale cancels
  // out, so the threshold doesn't depend on the chosen size.
  s.speck_px = opt.drop_specks ? SPECK_AREA * s.out_w * s.out_h / (s.k_coord * s.k_coord) : 0.0;
  return s;
}

}  // namespace pipeline_detail
}  // namespace vexel_svg::tracer
