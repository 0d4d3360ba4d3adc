#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/strokes/strokes_detail.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/edt.hpp"
#include "core/errors.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/pad.hpp"
#include "core/stats.hpp"

namespace vexel_svg::strokes {

using core::Mask;
using core::Point;

namespace {

void same_shape(const Mask& a, const Mask& b, const char* name) {
  if (a.height() != b.height() || a.width() != b.width())
    throw core::ValueError(std::string(name) + " must have the shape of visible");
}

long count(const Mask& m) {
  long n = 0;
  for (size_t i = 0; i < m.size(); ++i) n += m.data()[i] != 0;
  return n;
}

}  // namespace

std::optional<Stroke> as_stroke(const Mask& visible, const Mask& others, double unit,
                                const std::optional<Mask>& hidden, const Snapper& snap) {
  same_shape(visible, others, "others");
  if (hidden) same_shape(visible, *hidden, "hidden");
  const int h = visible.height(), w = visible.width();

  const long area = count(visible);
  if (area < 50) return std::nullopt;

  // Half-widths: distance to the nearest pixel off the region, the box edge counting as off.
  Mask padded = core::pad(visible, 1, 1, 1, 1);
  for (size_t i = 0; i < padded.size(); ++i) padded.data()[i] = padded.data()[i] != 0;
  const core::Grid<double> dist = core::edt_distance(padded);

  const Mask skel = thin(visible);
  std::vector<double> half;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (skel(y, x)) half.push_back(dist(y + 1, x + 1));
  if (half.size() < 8) return std::nullopt;
  const double med = core::median(half);

  // A line one or two pixels thick has median 1 and is 2 wide; beyond that the centre pixel's
  // own half is counted once.
  double width = med > 1.0 ? 2.0 * med - 1.0 : 2.0 * med;
  const double wmin = STROKE_MIN_W * unit, wmax = STROKE_MAX_W * unit;
  if (!(wmin <= width && width <= wmax)) return std::nullopt;

  long even = 0;
  for (double v : half) even += std::abs(v - med) <= STROKE_EVEN * med;
  if (static_cast<double>(even) / static_cast<double>(half.size()) < STROKE_EVEN_SHARE)
    return std::nullopt;

  std::vector<core::Subpath> paths;
  double length = 0.0;
  const int k = std::max(1, core::rhe_int(width / 2.0));
  const double err = std::max(STROKE_ERR * unit, 0.1 * width);
  const double snap_unit = std::max(unit, width / 4.0);
  for (const Branch& b : branches(skel)) {
    if (b.size() < 2) continue;
    std::vector<Point> pts;
    pts.reserve(b.size());
    for (const Pixel& px : b) pts.push_back({static_cast<double>(px[1]), static_cast<double>(px[0])});
    double blen = 0.0;
    for (size_t i = 1; i < pts.size(); ++i)
      blen += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    // Short spurs are artefacts of thinning at corners and ends; six pixels or more is a line.
    if (blen < width && b.size() < 6) continue;
    auto sp = _designer_line(_smooth(pts, k), err, snap_unit, snap);
    if (sp) {
      length += _curve_length(*sp);
      paths.push_back(std::move(*sp));
    }
  }
  if (paths.empty()) return std::nullopt;

  // The region's area spread evenly along the centre lines.
  width = std::clamp(static_cast<double>(area) / std::max(length, 1e-9), wmin, wmax);

  const Mask drawn = _draw_stroke(paths, width, h, w);
  Mask miss(h, w), extra(h, w);
  for (size_t i = 0; i < miss.size(); ++i) {
    const bool v = visible.data()[i] != 0, d = drawn.data()[i] != 0;
    miss.data()[i] = v && !d;
    extra.data()[i] = d && !v;
  }
  // Differences less than three pixels thick are edge wobble, not a misfit.
  const Mask cr = core::cross();
  miss = core::binary_erosion(miss, cr, 1, 0);
  extra = core::binary_erosion(extra, cr, 1, 0);
  if (hidden)
    for (size_t i = 0; i < extra.size(); ++i)
      if (hidden->data()[i]) extra.data()[i] = 0;

  const double a = static_cast<double>(area);
  if (static_cast<double>(count(miss)) > STROKE_FIT * a ||
      static_cast<double>(count(extra)) > STROKE_FIT * a)
    return std::nullopt;
  long over = 0;
  for (size_t i = 0; i < extra.size(); ++i) over += extra.data()[i] && others.data()[i];
  if (static_cast<double>(over) > STROKE_COVER * a) return std::nullopt;
  return Stroke{std::move(paths), width};
}

}  // namespace vexel_svg::strokes
