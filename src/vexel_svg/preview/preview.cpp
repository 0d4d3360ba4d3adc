/*
 * Paints shapes onto an RGB picture in list order, later ones over earlier ones, and picks a scale
 * that keeps a preview within a size limit. Each shape is first turned into straight edges in
 * pixels: fills from the command list the SVG writer would produce, strokes as overlapping
 * rectangles and discs. render then cuts the shape's box into horizontal bands, asks _coverage how
 * much of each pixel is covered, and blends the colour by that share. Fills with several drawn
 * rings use the even-odd rule; everything else uses the non-zero rule.
 */
#include "vexel_svg/preview/preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include "core/bezier.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/preview/preview_detail.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::preview {

namespace {

// Coordinates in hundredths of an artboard unit. Relative commands add up exactly in integers, so
// no rounding error builds up along a path.
struct IPoint {
  int64_t x, y;
};

// Closes the ring `pts` into edges: point j to point j + 1, and the last back to the first.
void close_ring(const std::vector<core::Point>& pts, Edges& out) {
  for (size_t j = 0; j + 1 < pts.size(); ++j)
    out.push_back({pts[j].x, pts[j].y, pts[j + 1].x, pts[j + 1].y});
  if (!pts.empty()) out.push_back({pts.back().x, pts.back().y, pts.front().x, pts.front().y});
}

// One filled subpath as a ring in pixels, from its written command list (closed form).
void ring_of(const CommandList& cmds, double scale, Edges& out) {
  // `i` is the index in `pts` of the curve's start point; its end point is always `i + 1`.
  struct Curve {
    size_t i;
    IPoint c1, c2;
  };
  std::vector<IPoint> pts;
  std::vector<Curve> curves;
  int64_t x = cmds[0].v[0], y = cmds[0].v[1];
  pts.push_back({x, y});
  // The first command carries the absolute start and the last one closes the path, so the loop
  // leaves out both; close_ring supplies the closing edge.
  for (size_t k = 1; k + 1 < cmds.size(); ++k) {
    const PathCommand& c = cmds[k];
    switch (c.letter) {
      case 'h': x += c.v[0]; break;
      case 'v': y += c.v[0]; break;
      case 'l': x += c.v[0]; y += c.v[1]; break;
      default:
        // Recorded before x and y move on, because the control points are relative to the curve's
        // start and that start is still the last entry of `pts`.
        curves.push_back({pts.size() - 1, {x + c.v[0], y + c.v[1]}, {x + c.v[2], y + c.v[3]}});
        x += c.v[4];
        y += c.v[5];
    }
    pts.push_back({x, y});
  }
  const double k = scale / 100.0;
  auto px = [k](IPoint p) { return core::Point{static_cast<double>(p.x) * k,
                                               static_cast<double>(p.y) * k}; };
  std::vector<core::Point> ring;
  ring.reserve(pts.size());
  size_t prev = 0;
  // Copies the corners up to the curve's start, then adds its inner samples. The end point is left
  // for the next copy, so it is not doubled. With points 0 to 3 and a curve from 1 to 2, the ring
  // is 0, 1, samples, 2, 3.
  for (const Curve& cv : curves) {
    for (size_t i = prev; i <= cv.i; ++i) ring.push_back(px(pts[i]));
    core::Point p0 = px(pts[cv.i]), p3 = px(pts[cv.i + 1]), p1 = px(cv.c1), p2 = px(cv.c2);
    // These second differences measure the bend. They are zero for a straight, evenly spaced
    // cubic, which then stays a single span.
    core::Point d1 = p0 - 2.0 * p1 + p2, d2 = p1 - 2.0 * p2 + p3;
    double dd = std::max(std::hypot(d1.x, d1.y), std::hypot(d2.x, d2.y));
    // Wang's bound for a cubic: sqrt(3 * 2 / 8 * dd / tol) spans stay within tol.
    double nd = std::ceil(std::sqrt(0.75 * dd / FLAT_TOL));
    // Limited to 1 to 512 while still a double, so a huge value cannot overflow the cast and NaN
    // becomes 1. If `dd` is 12 times the tolerance, the root is 3: three spans with two inner
    // points.
    int n = static_cast<int>(std::min(512.0, std::max(1.0, nd)));
    for (int j = 1; j < n; ++j) {
      ring.push_back(core::bez_at({p0, p1, p2, p3}, static_cast<double>(j) / n));
    }
    prev = cv.i + 1;
  }
  for (size_t i = prev; i < pts.size(); ++i) ring.push_back(px(pts[i]));
  close_ring(ring, out);
}

// The edges of a filled outline and the number of its subpaths that draw.
Edges filled_edges(const std::vector<core::Subpath>& subpaths, double scale, int& rings) {
  Edges out;
  rings = 0;
  for (const core::Subpath& sp : subpaths) {
    CommandList cmds = path_commands(sp.start, sp.segs);
    // Subpaths that draw nothing are not counted, so an empty second subpath does not switch
    // render to the even-odd rule.
    if (!draws(cmds)) continue;
    ++rings;
    ring_of(cmds, scale, out);
  }
  return out;
}

Rgb colour_of(const std::string& fill) {
  std::string f = vexel_svg::detail::checked_fill(fill);
  Rgb c{};
  // Reads two hex digits per channel after the "#": "#FF8000" gives 255, 128, 0.
  for (int i = 0; i < 3; ++i) c[i] = static_cast<uint8_t>(std::stoi(f.substr(1 + 2 * i, 2), nullptr, 16));
  return c;
}

// max(1, round(v)) as a picture side; sides beyond an int cannot be held.
int side(double v) {
  double r = core::rhe(v);
  // The negated test also catches NaN, which must not reach the cast to int.
  if (!(r < 1e9)) throw std::bad_alloc();
  return std::max(1, static_cast<int>(r));
}

void check_finite(double v, const char* what) {
  if (!std::isfinite(v)) throw core::ValueError(std::string(what) + " must be a finite number");
}

}  // namespace

Edges _polylines(const std::vector<core::Subpath>& subpaths, double scale) {
  int rings = 0;
  return filled_edges(subpaths, scale, rings);
}

Edges _stroke_edges(const SvgShape& sh, double scale) {
  const double r = sh.stroke * scale / 2.0;
  // A regular polygon with 12 corners stands in for the round pen; it is computed once and moved
  // to each sample point.
  std::array<core::Point, 12> disc;
  const double step = 2.0 * std::numbers::pi / 12.0;
  for (int k = 0; k < 12; ++k) disc[k] = {r * std::cos(k * step), r * std::sin(k * step)};

  Edges out;
  // Gives the polygons of a stroke one common direction, using the sign of the shoelace sum.
  // Overlapping pieces then add to the winding number; with opposite directions they could cancel
  // to 0 and leave holes in the stroke.
  auto emit = [&out](std::vector<core::Point>& poly) {
    double s = 0.0;
    for (size_t i = 0; i < poly.size(); ++i) {
      const core::Point& a = poly[i];
      const core::Point& b = poly[(i + 1) % poly.size()];
      s += a.x * b.y - b.x * a.y;
    }
    if (s < 0) std::reverse(poly.begin(), poly.end());
    close_ring(poly, out);
  };
  std::vector<core::Point> samples, poly;
  for (const core::Subpath& sp : sh.subpaths) {
    samples.clear();
    core::Point cur = sp.start;
    samples.push_back(cur);
    // Curves are cut into eight chords whatever their size. The sample list is not closed, so a
    // stroke joins back to its start only if a segment leads there.
    for (const core::Segment& s : sp.segs) {
      if (s.kind == 'C') {
        for (int k = 1; k <= 8; ++k) {
          samples.push_back(core::bez_at({cur, s.c1, s.c2, s.p}, k / 8.0));
        }
      } else {
        samples.push_back(s.p);
      }
      cur = s.p;
    }
    for (core::Point& p : samples) p = p * scale;
    for (size_t j = 0; j + 1 < samples.size(); ++j) {
      core::Point a = samples[j], b = samples[j + 1], d = b - a;
      double len = std::sqrt(d.x * d.x + d.y * d.y);
      // Skips spans too short to divide by their length; the discs below still cover the spot.
      if (len < 1e-09) continue;
      // The normal of the span, stretched to half the stroke width. For a span of (10, 0) and r =
      // 2 it is (0, 2), so the rectangle reaches 2 to either side.
      core::Point nv = core::Point{-d.y, d.x} / len * r;
      poly = {a + nv, b + nv, b - nv, a - nv};
      emit(poly);
    }
    // A disc at each sample fills the wedges between neighbouring rectangles and rounds the ends,
    // which gives round joins and caps.
    for (const core::Point& c : samples) {
      poly.assign(12, c);
      for (int k = 0; k < 12; ++k) poly[k] = c + disc[k];
      emit(poly);
    }
  }
  return out;
}

Picture render(const std::vector<SvgShape>& shapes, double width, double height, double scale,
               Rgb background, int band) {
  check_finite(width, "artboard width");
  check_finite(height, "artboard height");
  if (!(std::isfinite(scale) && scale > 0)) throw core::ValueError("scale must be above 0");
  // A band of 0 or less would keep the band loop from moving forward.
  band = std::max(band, 1);
  const int W = side(width * scale), H = side(height * scale);
  // Calculated in 64 bits: both sides are below about 1e9, so the product of three factors cannot
  // overflow before it is compared.
  if (static_cast<uint64_t>(W) * static_cast<uint64_t>(H) * 3 >
      static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) * 4)
    throw std::bad_alloc();
  Picture img(H, W, 3);
  for (size_t i = 0; i < img.size(); i += 3)
    for (int c = 0; c < 3; ++c) img[i + c] = background[c];

  std::vector<const Edge*> near;
  for (const SvgShape& sh : shapes) {
    Edges edges;
    // Strokes keep this value and so get the non-zero rule; under even-odd their overlapping
    // pieces would knock holes in each other.
    int rings = 1;
    if (sh.stroke > 0) edges = _stroke_edges(sh, scale);
    else edges = filled_edges(sh.subpaths, scale, rings);
    // Level edges cross no sample line, so they add no coverage. An edge with a NaN height is not
    // equal to itself, so it stays and is refused by the check below.
    std::erase_if(edges, [](const Edge& e) { return e.y0 == e.y1; });
    if (edges.empty()) continue;
    const bool evenodd = rings > 1;

    double mnx = edges[0].x0, mxx = mnx, mny = edges[0].y0, mxy = mny;
    for (const Edge& e : edges) {
      for (double x : {e.x0, e.x1}) {
        check_finite(x, "shape coordinate");
        mnx = std::min(mnx, x);
        mxx = std::max(mxx, x);
      }
      for (double y : {e.y0, e.y1}) {
        check_finite(y, "shape coordinate");
        mny = std::min(mny, y);
        mxy = std::max(mxy, y);
      }
    }
    // Box clamped while still doubles so that far-away shapes cannot overflow the casts.
    int xmin = static_cast<int>(std::clamp(std::floor(mnx), 0.0, double(W)));
    // The right and bottom limits are exclusive and include a spare pixel: x from 2.3 to 5.6 gives
    // 2 up to, but not including, 7.
    int xmax = static_cast<int>(std::clamp(std::ceil(mxx) + 1, 0.0, double(W)));
    int ymin = static_cast<int>(std::clamp(std::floor(mny), 0.0, double(H)));
    int ymax = static_cast<int>(std::clamp(std::ceil(mxy) + 1, 0.0, double(H)));
    // Leaves before the colour is parsed, so the fill text of a shape outside the picture is not
    // checked.
    if (xmax <= xmin || ymax <= ymin) continue;
    const Rgb rgb8 = colour_of(sh.fill);
    const float rgb[3] = {float(rgb8[0]), float(rgb8[1]), float(rgb8[2])};

    Edges band_edges;
    // Bands keep the coverage buffer small for tall shapes. Rows 0 to 100 with a band of 64 are
    // done as 0 to 64 and 64 to 100.
    for (int top = ymin; top < ymax; top += std::min(band, ymax - top)) {
      int bot = std::min(ymax, top + band);
      band_edges.clear();
      for (const Edge& e : edges) {
        double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
        // Edges are chosen by height only and passed on whole. Those left of the window are still
        // needed, because they set the winding number with which a row enters it.
        if (hi > top && lo < bot) band_edges.push_back(e);
      }
      if (band_edges.empty()) continue;
      core::Image cov = _coverage(band_edges, evenodd, xmin, top, xmax - xmin, bot - top);
      for (int r = 0; r < bot - top; ++r) {
        const float* cv = cov.row(r);
        uint8_t* px = img.row(top + r) + static_cast<size_t>(xmin) * 3;
        for (int c = 0; c < xmax - xmin; ++c, px += 3) {
          float f = cv[c];
          // Full coverage stores the exact colour and skips the arithmetic.
          if (f >= 1.0f) {
            px[0] = rgb8[0];
            px[1] = rgb8[1];
            px[2] = rgb8[2];
          } else if (f > 0.0f) {
            // Blend on the stored values, rounded half up.
            for (int ch = 0; ch < 3; ++ch) {
              // White 255 under black at half coverage gives 127.5, stored as 128.
              float p = px[ch];
              p = p + (rgb[ch] - p) * f;
              px[ch] = static_cast<uint8_t>(std::clamp(p + 0.5f, 0.0f, 255.0f));
            }
          }
        }
      }
    }
  }
  return img;
}

double preview_scale(double width, double height, double mp, int max_side) {
  if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0))
    throw core::ValueError("the artboard must have a finite size above 0");
  // `a` limits the pixel count and `b` the longer side; the smaller one meets both. A 4000 by 1000
  // artboard with 1 megapixel and a side of 1600 gives 0.5 and 0.4, so 1600 by 400 pixels. Small
  // artboards can get a scale above 1.
  double a = std::sqrt(mp * 1000000.0 / (width * height));
  double b = max_side / std::max(width, height);
  return std::min(a, b);
}

}  // namespace vexel_svg::preview
