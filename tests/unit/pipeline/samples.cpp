/*
 * Draws a fixed set of test pictures from signed distance functions and passes some of them
 * through an image codec. Small factories return closures that own copies of their parameters, so
 * a shape outlives the call that made it; the painter evaluates them back to front at several
 * points per pixel. Shapes are given as fractions of one size, so every picture scales with it.
 * The JPEG variants are re-encoded from pictures already in the list, so they must come after
 * their sources. Pixels travel as interleaved RGBA floats from 0 to 255 and become bytes only at
 * the codec boundary.
 */
#include "samples.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include <vips/vips8>

#include "vexel_svg/tracer/input/picture.hpp"

namespace samples {
namespace {

using Rgb = std::array<float, 3>;
// Signed distance in pixels: negative inside.
using Sdf = std::function<double(double, double)>;

// Layers are painted in list order, each over the result so far, so a white disc listed after a
// blue one looks like a hole but is an opaque shape.
struct Layer {
  Sdf sdf;
  Rgb rgb;
  double soft = 0.0;  // > 0: a linear ramp this many pixels wide instead of a crisp edge
};

Sdf disc(double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) - r; };
}
// A band of width 2 * half centred on the circle: r = 10 and half = 2 cover the radii from 8 to
// 12.
Sdf ring(double cx, double cy, double r, double half) {
  return [=](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - r) - half; };
}
// Measures from the box shrunk by rad on each side, then moves the zero line out by rad, which
// rounds the corners. For corners (0,0) and (10,10) with rad 2, the point (10,5) gives qx = 2, qy
// = -3 and a distance of 2 + 0 - 2 = 0, on the edge. The min term keeps the distance negative deep
// inside, where both q values are below zero.
Sdf rounded(double x0, double y0, double x1, double y1, double rad) {
  return [=](double x, double y) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double qx = std::abs(x - cx) - ((x1 - x0) / 2 - rad);
    const double qy = std::abs(y - cy) - ((y1 - y0) / 2 - rad);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
           rad;
  };
}
Sdf capsule(double ax, double ay, double bx, double by, double half) {
  return [=](double x, double y) {
    const double dx = bx - ax, dy = by - ay;
    // The projection onto the segment is clamped to its ends, which gives round caps. The two end
    // points must differ, or this divides by zero.
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - ax - t * dx, y - ay - t * dy) - half;
  };
}
// Convex polygon (clockwise in the y-down frame): the largest signed distance to its edges.
Sdf polygon(std::vector<std::array<double, 2>> p) {
  return [=](double x, double y) {
    double d = -1e300;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % p.size()];
      const double ex = b[0] - a[0], ey = b[1] - a[1], len = std::hypot(ex, ey);
      // Negative on the inner side only for clockwise points: on the edge (0,0) to (1,0) a point
      // below it, at y = 1, gives -1. Reversed points would turn the sign round. Past a corner the
      // value falls short of the true distance, which crisp layers don't notice because they read
      // only the sign.
      d = std::max(d, ((x - a[0]) * ey - (y - a[1]) * ex) / len);
    }
    return d;
  };
}

core::Image paint(int w, int h, const std::function<Rgb(double, double)>& bg,
                  const std::vector<Layer>& layers) {
  core::Image im(h, w, 4);
  // Sixteen samples per pixel, at offsets 0.125, 0.375, 0.625 and 0.875 on both axes, give crisp
  // shapes their smoothed edges.
  constexpr int SS = 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::array<double, 3> acc{0, 0, 0};
      for (int sy = 0; sy < SS; ++sy)
        for (int sx = 0; sx < SS; ++sx) {
          const double px = x + (sx + 0.5) / SS, py = y + (sy + 0.5) / SS;
          const Rgb b = bg(px, py);
          std::array<double, 3> c{b[0], b[1], b[2]};
          for (const auto& l : layers) {
            const double d = l.sdf(px, py);
            // The ramp is centred on the outline: full cover at d = -soft / 2, half at 0, none
            // from +soft / 2 outwards. A soft shape therefore spreads half the ramp beyond its
            // nominal size.
            const double a = l.soft > 0 ? std::clamp(0.5 - d / l.soft, 0.0, 1.0) : (d < 0 ? 1.0 : 0.0);
            for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + l.rgb[k] * a;
          }
          for (int k = 0; k < 3; ++k) acc[k] += c[k];
        }
      // Blending finishes within each sample before averaging, so shapes that share an edge don't
      // let the background through. Whole values result: 8 samples of 30 and 8 of 255 average
      // 142.5, stored as 142 under the default round-half-to-even mode.
      for (int k = 0; k < 3; ++k) im(y, x, k) = static_cast<float>(std::nearbyint(acc[k] / (SS * SS)));
      im(y, x, 3) = 255.0f;
    }
  return im;
}

std::function<Rgb(double, double)> flat(Rgb c) {
  return [c](double, double) { return c; };
}

}  // namespace

std::vector<Sample> make_samples(int S) {
  const double s = S;
  const Rgb white{255, 255, 255}, blue{30, 90, 200}, orange{245, 150, 30}, green{40, 160, 80},
      dark{35, 35, 50}, red{210, 40, 50}, yellow{250, 210, 60}, purple{120, 60, 170};
  std::vector<Sample> out;
  out.push_back({"circle_icon", true, false,
                 paint(S, S, flat(white),
                       {{disc(0.5 * s, 0.5 * s, 0.36 * s), blue},
                        {disc(0.5 * s, 0.5 * s, 0.16 * s), white},
                        {disc(0.74 * s, 0.26 * s, 0.12 * s), orange}})});
  out.push_back({"rounded_icon", true, false,
                 paint(S, S, flat(white),
                       {{rounded(0.14 * s, 0.14 * s, 0.86 * s, 0.86 * s, 0.14 * s), green},
                        {rounded(0.34 * s, 0.34 * s, 0.66 * s, 0.66 * s, 0.06 * s), white},
                        {rounded(0.42 * s, 0.42 * s, 0.58 * s, 0.58 * s, 0.03 * s), yellow}})});
  out.push_back({"stroke_icon", true, false,
                 paint(S, S, flat({235, 238, 242}),
                       {{ring(0.5 * s, 0.5 * s, 0.34 * s, 0.04 * s), dark},
                        {capsule(0.32 * s, 0.52 * s, 0.45 * s, 0.65 * s, 0.04 * s), dark},
                        {capsule(0.45 * s, 0.65 * s, 0.70 * s, 0.36 * s, 0.04 * s), dark}})});
  out.push_back({"soft_icon", false, false,
                 paint(S, S, flat(white),
                       {{rounded(0.12 * s, 0.40 * s, 0.60 * s, 0.88 * s, 0.05 * s), yellow, 0.03 * s},
                        {disc(0.62 * s, 0.38 * s, 0.26 * s), red, 0.04 * s}})});
  {
    // A 3 x 2 sheet of small icons.
    std::vector<Layer> ls;
    // Cells are square, a third of the width each, so two rows need a height of 2/3 of the width,
    // rounded: S = 100 gives 67.
    const double cw = s / 3.0, ch = s / 3.0;
    const int H = static_cast<int>(std::lround(s * 2.0 / 3.0));
    auto cx = [&](int i) { return (i + 0.5) * cw; };
    auto cy = [&](int j) { return (j + 0.5) * ch; };
    ls.push_back({disc(cx(0), cy(0), 0.3 * cw), red});
    ls.push_back({rounded(cx(1) - 0.3 * cw, cy(0) - 0.3 * ch, cx(1) + 0.3 * cw, cy(0) + 0.3 * ch, 0.08 * cw), blue});
    ls.push_back({ring(cx(2), cy(0), 0.24 * cw, 0.1 * cw), green});
    ls.push_back({polygon({{cx(0), cy(1) - 0.3 * ch}, {cx(0) + 0.3 * cw, cy(1) + 0.25 * ch},
                           {cx(0) - 0.3 * cw, cy(1) + 0.25 * ch}}), orange});
    ls.push_back({capsule(cx(1) - 0.28 * cw, cy(1), cx(1) + 0.28 * cw, cy(1), 0.1 * cw), dark});
    ls.push_back({capsule(cx(1), cy(1) - 0.28 * ch, cx(1), cy(1) + 0.28 * ch, 0.1 * cw), dark});
    ls.push_back({disc(cx(2), cy(1), 0.3 * cw), purple});
    ls.push_back({disc(cx(2), cy(1), 0.12 * cw), white});
    out.push_back({"icon_sheet", true, false, paint(S, H, flat(white), ls)});
  }
  {
    // A small illustration: a sky gradient, a hill, a soft sun and a house.
    auto sky = [&](double, double y) {
      // The sky runs from (120, 170, 240) at the top to (220, 230, 240) at the bottom.
      const double t = std::clamp(y / s, 0.0, 1.0);
      return Rgb{static_cast<float>(120 + 100 * t), static_cast<float>(170 + 60 * t), 240.0f};
    };
    out.push_back({"illustration", false, false,
                   paint(S, S, sky,
                         {{disc(0.78 * s, 0.22 * s, 0.1 * s), yellow, 0.03 * s},
                          {disc(0.3 * s, 1.35 * s, 0.75 * s), green},
                          {disc(0.95 * s, 1.5 * s, 0.75 * s), Rgb{60, 130, 70}},
                          {rounded(0.36 * s, 0.46 * s, 0.64 * s, 0.72 * s, 0.005 * s), Rgb{230, 220, 200}},
                          {polygon({{0.5 * s, 0.30 * s}, {0.70 * s, 0.47 * s}, {0.30 * s, 0.47 * s}}), red},
                          {rounded(0.46 * s, 0.58 * s, 0.54 * s, 0.72 * s, 0.005 * s), Rgb{110, 70, 40}}})});
  }
  // Two of them delivered as JPEG at quality 80, the way image generators hand them out.
  out.push_back({"circle_icon_q80", true, true, jpeg_round_trip(out[0].rgba, 80)});
  // Index 4 is the icon sheet and index 0 above is the circle icon; inserting or reordering
  // pictures before them means changing these indices.
  out.push_back({"icon_sheet_q80", true, true, jpeg_round_trip(out[4].rgba, 80)});
  return out;
}

namespace {

// The returned image refers to the memory of bytes without copying it, so the caller must keep
// that vector alive and unresized while the image is in use. Clamping comes first because
// converting an out-of-range float to a byte is undefined.
vips::VImage to_vips(const core::Image& rgba, std::vector<uint8_t>& bytes) {
  bytes.resize(rgba.size());
  for (std::size_t i = 0; i < rgba.size(); ++i)
    bytes[i] = static_cast<uint8_t>(std::clamp(rgba[i], 0.0f, 255.0f));
  return vips::VImage::new_from_memory(bytes.data(), bytes.size(), rgba.width(), rgba.height(), 4,
                                       VIPS_FORMAT_UCHAR);
}

}  // namespace

std::string encode(const core::Image& rgba, bool jpeg) {
  vexel_svg::tracer::detail::ensure_vips();
  std::vector<uint8_t> bytes;
  vips::VImage im = to_vips(rgba, bytes);
  // JPEG has no alpha channel, so only the three colour bands are saved; PNG keeps all four.
  VipsBlob* blob =
      jpeg ? im.extract_band(0, vips::VImage::option()->set("n", 3))
                 .jpegsave_buffer(vips::VImage::option()->set("Q", 80)->set("strip", true))
           : im.pngsave_buffer(vips::VImage::option()->set("compression", 9)->set("strip", true));
  // The string takes its own copy of the encoded bytes before the blob is released.
  std::string out(static_cast<const char*>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

core::Image jpeg_round_trip(const core::Image& rgba, int quality) {
  vexel_svg::tracer::detail::ensure_vips();
  std::vector<uint8_t> bytes;
  vips::VImage im = to_vips(rgba, bytes).extract_band(0, vips::VImage::option()->set("n", 3));
  VipsBlob* blob = im.jpegsave_buffer(vips::VImage::option()->set("Q", quality));
  // The decoder reads lazily from the blob's memory, so copy_memory forces the full decode while
  // the blob is still held.
  vips::VImage back =
      vips::VImage::new_from_buffer(VIPS_AREA(blob)->data, VIPS_AREA(blob)->length, "")
          .copy_memory();
  core::Image out(rgba.height(), rgba.width(), 4);
  const auto* p = static_cast<const uint8_t*>(back.data());
  const int bands = back.bands();
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * out.width() + x) * bands;
      // A decoded picture with fewer than three bands repeats its first band in all three colours.
      for (int c = 0; c < 3; ++c) out(y, x, c) = p[i + (bands >= 3 ? c : 0)];
      out(y, x, 3) = 255.0f;
    }
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

}  // namespace samples
