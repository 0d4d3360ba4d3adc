// Draws a folder of varied test pictures for the byte-identity checks and the benchmarks:
// flat and soft icons, icons with noise, flags, line art, an icon sheet, transparent shapes,
// gradients, tiny and thin pictures, JPEG copies, and (with --big) a photo-like picture of
// smooth colour blotches and a 1 x 200000 strip, (with --icons) single icons as a picture
// generator makes them. With --fields: smooth colour fields (k x k random colours, enlarged
// bicubically, Gaussian blur) from k = 8 to 128 at 1024 and 2048 px and random noise at 256 and
// 512 px, the busy pictures whose many regions the region stage must cope with; --photos FROM
// scales photographs of FROM to the benchmark's sizes; with --emoji, stickers of many flat parts
// for the object editor's checks. Everything comes from a fixed seed, so the same files come
// out on every run and machine.
//
//   build/bench/make_pictures FOLDER [--big | --strip WIDTH | --icons | --emoji | --fields | --photos FROM]
//   build/bench/make_pictures FOLDER --field K SIGMA SIZE SEED   (one field)
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rng {  // a small fixed generator: the pictures must not depend on the library
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  double uni() { return next() / 2147483648.0; }  // [0, 1)
  int below(int n) { return static_cast<int>(uni() * n); }
};

struct Rgba {
  double r, g, b, a;
};

struct Canvas {
  int w, h;
  std::vector<double> px;  // w * h * 4, 0..255
  Canvas(int w_, int h_, Rgba bg) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4) {
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = bg.r, px[i + 1] = bg.g, px[i + 2] = bg.b, px[i + 3] = bg.a;
    }
  }
  double* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }

  // Paints a shape given by an inside test with 4 x 4 samples per pixel (soft, exact edges),
  // "over" compositing with the colour's alpha.
  void shape(const std::function<bool(double, double)>& inside, Rgba c, int x0 = 0, int y0 = 0,
             int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = w;
    if (y1 < 0) y1 = h;
    x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(w, x1), y1 = std::min(h, y1);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int n = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0);
        if (!n) continue;
        const double cov = n / 16.0 * c.a / 255.0;
        double* p = at(x, y);
        const double ao = p[3] / 255.0, an = cov + ao * (1 - cov);
        for (int k = 0; k < 3; ++k) {
          const double cv = k == 0 ? c.r : k == 1 ? c.g : c.b;
          p[k] = an > 0 ? (cv * cov + p[k] * ao * (1 - cov)) / an : 0;
        }
        p[3] = an * 255.0;
      }
  }
  void circle(double cx, double cy, double r, Rgba c) {
    shape([=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; },
          c, int(cx - r - 1), int(cy - r - 1), int(cx + r + 2), int(cy + r + 2));
  }
  void ring(double cx, double cy, double r, double t, Rgba c) {
    shape(
        [=](double x, double y) {
          const double d = std::hypot(x - cx, y - cy);
          return d <= r && d >= r - t;
        },
        c, int(cx - r - 1), int(cy - r - 1), int(cx + r + 2), int(cy + r + 2));
  }
  void ellipse(double cx, double cy, double a, double b, double ang, Rgba c) {
    const double ca = std::cos(ang), sa = std::sin(ang), m = std::max(a, b);
    shape(
        [=](double x, double y) {
          const double u = (x - cx) * ca + (y - cy) * sa, v = -(x - cx) * sa + (y - cy) * ca;
          return u * u / (a * a) + v * v / (b * b) <= 1;
        },
        c, int(cx - m - 1), int(cy - m - 1), int(cx + m + 2), int(cy + m + 2));
  }
  void rrect(double x0, double y0, double x1, double y1, double r, Rgba c) {
    shape(
        [=](double x, double y) {
          if (x < x0 || x > x1 || y < y0 || y > y1) return false;
          const double dx = std::max({x0 + r - x, 0.0, x - (x1 - r)});
          const double dy = std::max({y0 + r - y, 0.0, y - (y1 - r)});
          return dx * dx + dy * dy <= r * r;
        },
        c, int(x0 - 1), int(y0 - 1), int(x1 + 2), int(y1 + 2));
  }
  void polygon(std::vector<std::pair<double, double>> v, Rgba c) {
    double bx0 = 1e18, by0 = 1e18, bx1 = -1e18, by1 = -1e18;
    for (auto [x, y] : v) bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x),
                          by1 = std::max(by1, y);
    shape(
        [v](double x, double y) {
          bool in = false;
          for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++)
            if ((v[i].second > y) != (v[j].second > y) &&
                x < (v[j].first - v[i].first) * (y - v[i].second) / (v[j].second - v[i].second) +
                        v[i].first)
              in = !in;
          return in;
        },
        c, int(bx0 - 1), int(by0 - 1), int(bx1 + 2), int(by1 + 2));
  }
  void star(double cx, double cy, double r1, double r2, int k, double rot, Rgba c) {
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i < 2 * k; ++i) {
      const double a = rot + M_PI * i / k, r = i % 2 ? r2 : r1;
      v.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    polygon(v, c);
  }
  void line(double xa, double ya, double xb, double yb, double t, Rgba c) {
    shape(
        [=](double x, double y) {
          const double dx = xb - xa, dy = yb - ya, l2 = dx * dx + dy * dy;
          double s = l2 > 0 ? ((x - xa) * dx + (y - ya) * dy) / l2 : 0;
          s = std::clamp(s, 0.0, 1.0);
          const double ex = x - xa - s * dx, ey = y - ya - s * dy;
          return ex * ex + ey * ey <= t * t / 4;
        },
        c, int(std::min(xa, xb) - t - 1), int(std::min(ya, yb) - t - 1),
        int(std::max(xa, xb) + t + 2), int(std::max(ya, yb) + t + 2));
  }
  void noise(Rng& rng, double amp) {
    for (size_t i = 0; i < px.size(); i += 4)
      for (int k = 0; k < 3; ++k) px[i + k] = std::clamp(px[i + k] + (rng.uni() * 2 - 1) * amp, 0.0, 255.0);
  }
  void gauss_blur(double sigma) {  // separable Gaussian out to 3 sigma, clamped borders
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k(static_cast<size_t>(2 * r + 1));
    double sum = 0;
    for (int d = -r; d <= r; ++d) sum += k[d + r] = std::exp(-d * d / (2 * sigma * sigma));
    for (double& v : k) v /= sum;
    std::vector<double> t(px.size());
    for (int pass = 0; pass < 2; ++pass) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double s[4] = {0, 0, 0, 0};
          for (int d = -r; d <= r; ++d) {
            const int xx = pass ? x : std::clamp(x + d, 0, w - 1), yy = pass ? std::clamp(y + d, 0, h - 1) : y;
            const double* p = &px[(static_cast<size_t>(yy) * w + xx) * 4];
            for (int c = 0; c < 4; ++c) s[c] += k[d + r] * p[c];
          }
          std::copy_n(s, 4, &t[(static_cast<size_t>(y) * w + x) * 4]);
        }
      px.swap(t);
    }
  }
  void box_blur(int r) {  // separable box blur, clamped borders, all four channels
    std::vector<double> t(px.size());
    for (int pass = 0; pass < 2; ++pass) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < 4; ++k) {
            double s = 0;
            for (int d = -r; d <= r; ++d) {
              const int xx = pass ? x : std::clamp(x + d, 0, w - 1), yy = pass ? std::clamp(y + d, 0, h - 1) : y;
              s += px[(static_cast<size_t>(yy) * w + xx) * 4 + k];
            }
            t[(static_cast<size_t>(y) * w + x) * 4 + k] = s / (2 * r + 1);
          }
      px.swap(t);
    }
  }
};

Rgba random_colour(Rng& rng) {
  return {double(rng.below(256)), double(rng.below(256)), double(rng.below(256)), 255};
}

bool save(const Canvas& c, const std::string& path, bool alpha, int jpeg_q = 0) {
  const int bands = alpha ? 4 : 3;
  std::vector<std::uint8_t> buf(static_cast<size_t>(c.w) * c.h * bands);
  for (size_t i = 0, j = 0; i < c.px.size(); i += 4)
    for (int k = 0; k < bands; ++k) buf[j++] = static_cast<std::uint8_t>(std::lround(std::clamp(c.px[i + k], 0.0, 255.0)));
  VipsImage* im = vips_image_new_from_memory_copy(buf.data(), buf.size(), c.w, c.h, bands, VIPS_FORMAT_UCHAR);
  if (!im) return false;
  const int rc = jpeg_q ? vips_jpegsave(im, path.c_str(), "Q", jpeg_q, "strip", TRUE, nullptr)
                        : vips_pngsave(im, path.c_str(), "strip", TRUE, nullptr);
  g_object_unref(im);
  if (rc) std::fprintf(stderr, "%s: %s\n", path.c_str(), vips_error_buffer());
  return rc == 0;
}

// An icon of a few shapes on a flat, white or transparent ground.
Canvas icon(Rng& rng, int size, bool transparent) {
  Canvas c(size, size, transparent ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255});
  const double s = size;
  if (rng.below(2)) c.rrect(s * 0.08, s * 0.08, s * 0.92, s * 0.92, s * (0.05 + 0.2 * rng.uni()), random_colour(rng));
  const int n = 2 + rng.below(5);
  for (int i = 0; i < n; ++i) {
    const double cx = s * (0.25 + 0.5 * rng.uni()), cy = s * (0.25 + 0.5 * rng.uni());
    const double r = s * (0.08 + 0.22 * rng.uni());
    const Rgba col = random_colour(rng);
    switch (rng.below(6)) {
      case 0: c.circle(cx, cy, r, col); break;
      case 1: c.ring(cx, cy, r, r * (0.2 + 0.3 * rng.uni()), col); break;
      case 2: c.ellipse(cx, cy, r, r * (0.3 + 0.6 * rng.uni()), rng.uni() * M_PI, col); break;
      case 3: c.rrect(cx - r, cy - r * 0.7, cx + r, cy + r * 0.7, r * 0.3 * rng.uni(), col); break;
      case 4: c.star(cx, cy, r, r * 0.45, 5 + rng.below(3), rng.uni(), col); break;
      default: c.line(cx - r, cy - r, cx + r, cy + r * rng.uni(), s * (0.01 + 0.04 * rng.uni()), col); break;
    }
  }
  return c;
}

Canvas flag(Rng& rng, int kind) {
  const int w = 360, h = 240;
  Canvas c(w, h, random_colour(rng));
  const Rgba a = random_colour(rng), b = random_colour(rng);
  switch (kind) {
    case 0:  // three horizontal bands
      c.rrect(0, h / 3.0, w, 2 * h / 3.0, 0, a);
      c.rrect(0, 2 * h / 3.0, w, h, 0, b);
      break;
    case 1:  // three vertical bands
      c.rrect(w / 3.0, 0, 2 * w / 3.0, h, 0, a);
      c.rrect(2 * w / 3.0, 0, w, h, 0, b);
      break;
    case 2:  // an off-centre cross
      c.rrect(0, h * 0.4, w, h * 0.6, 0, a);
      c.rrect(w * 0.3, 0, w * 0.3 + h * 0.2, h, 0, a);
      c.rrect(0, h * 0.45, w, h * 0.55, 0, b);
      c.rrect(w * 0.3 + h * 0.05, 0, w * 0.3 + h * 0.15, h, 0, b);
      break;
    case 3:  // a disc
      c.circle(w / 2.0, h / 2.0, h * 0.3, a);
      break;
    case 4:  // a triangle at the hoist and a star
      c.rrect(0, h / 2.0, w, h, 0, b);
      c.polygon({{0, 0}, {w * 0.45, h / 2.0}, {0, double(h)}}, a);
      c.star(w * 0.15, h / 2.0, h * 0.1, h * 0.04, 5, -M_PI / 2, b);
      break;
    default:  // thirteen stripes and a canton of stars
      for (int i = 0; i < 13; i += 2) c.rrect(0, h * i / 13.0, w, h * (i + 1) / 13.0, 0, a);
      c.rrect(0, 0, w * 0.4, h * 7 / 13.0, 0, b);
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) c.star(12 + i * 28, 12 + j * 30, 8, 3.2, 5, -M_PI / 2, {255, 255, 255, 255});
      break;
  }
  return c;
}

Canvas line_art(Rng& rng, int kind) {
  const int s = 320;
  Canvas c(s, s, {255, 255, 255, 255});
  const Rgba ink = kind % 2 ? Rgba{20, 20, 20, 255} : random_colour(rng);
  const double t = 1.0 + kind * 0.8;
  if (kind == 4) {  // a spiral of short segments
    double px = s / 2.0, py = s / 2.0;
    for (int i = 1; i < 300; ++i) {
      const double a = i * 0.12, r = i * 0.45;
      const double x = s / 2.0 + r * std::cos(a), y = s / 2.0 + r * std::sin(a);
      c.line(px, py, x, y, 2.5, ink);
      px = x, py = y;
    }
    return c;
  }
  for (int i = 0; i < 6; ++i) c.ring(s * (0.3 + 0.4 * rng.uni()), s * (0.3 + 0.4 * rng.uni()), s * (0.08 + 0.2 * rng.uni()), t, ink);
  for (int i = 0; i < 8; ++i)
    c.line(s * rng.uni(), s * rng.uni(), s * rng.uni(), s * rng.uni(), t, ink);
  return c;
}

Canvas sheet(Rng& rng, int cols, int rows, int cell) {
  Canvas c(cols * cell, rows * cell, {255, 255, 255, 255});
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      Rng r{rng.next() + 17u};
      Canvas one = icon(r, cell - 8, false);
      for (int y = 0; y < one.h; ++y)
        for (int x = 0; x < one.w; ++x) std::copy_n(one.at(x, y), 4, c.at(i * cell + 4 + x, j * cell + 4 + y));
    }
  return c;
}

// A cells x cells grid of random colours enlarged to size x size with a cubic (Catmull-Rom)
// kernel: smooth colour fields whose regions grow in number with the cells.
Canvas enlarged_cells(Rng& rng, int size, int cells) {
  std::vector<double> g(static_cast<size_t>(cells) * cells * 3);
  for (double& v : g) v = rng.below(256);
  Canvas c(size, size, {0, 0, 0, 255});
  const auto cub = [](double t) {
    t = std::fabs(t);
    return t < 1 ? 1.5 * t * t * t - 2.5 * t * t + 1 : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0.0;
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double gx = (x + 0.5) * cells / size - 0.5, gy = (y + 0.5) * cells / size - 0.5;
      const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
      double acc[3] = {0, 0, 0};
      for (int dy = -1; dy <= 2; ++dy)
        for (int dx = -1; dx <= 2; ++dx) {
          const int xx = std::clamp(ix + dx, 0, cells - 1), yy = std::clamp(iy + dy, 0, cells - 1);
          const double wgt = cub(gx - (ix + dx)) * cub(gy - (iy + dy));
          for (int k = 0; k < 3; ++k) acc[k] += wgt * g[(static_cast<size_t>(yy) * cells + xx) * 3 + k];
        }
      double* p = c.at(x, y);
      for (int k = 0; k < 3; ++k) p[k] = std::clamp(acc[k], 0.0, 255.0);
    }
  return c;
}

// Smooth colour blotches, like a photograph out of focus.
Canvas blotches(Rng& rng, int size, int cells) {
  Canvas c = enlarged_cells(rng, size, cells);
  c.box_blur(std::max(1, size / 300));
  return c;
}

// Random colours at every pixel: one region per pixel or so, the worst case for the stages that
// look at pairs of regions.
Canvas noise_picture(Rng& rng, int size) {
  Canvas c(size, size, {0, 0, 0, 255});
  for (size_t i = 0; i < c.px.size(); i += 4)
    for (int k = 0; k < 3; ++k) c.px[i + k] = rng.below(256);
  return c;
}

Canvas gradient(int w, int h, Rgba a, Rgba b, bool radial) {
  Canvas c(w, h, a);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t = radial ? std::min(1.0, std::hypot(x - w / 2.0, y - h / 2.0) / (0.5 * std::min(w, h)))
                              : (x + y) / double(w + h - 2);
      double* p = c.at(x, y);
      p[0] = a.r + (b.r - a.r) * t, p[1] = a.g + (b.g - a.g) * t, p[2] = a.b + (b.b - a.b) * t;
    }
  return c;
}

Canvas strip(Rng& rng, int w, int h) {
  Canvas c(w, h, {255, 255, 255, 255});
  const Rgba a = random_colour(rng), b = random_colour(rng);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const int i = w >= h ? x : y;  // bands across the long side
      const int band = (i / 37 + (i / 1013) % 3) % 4;
      if (band == 1) std::copy_n(&a.r, 3, c.at(x, y));
      if (band == 3) std::copy_n(&b.r, 3, c.at(x, y));
    }
  return c;
}

// --icons: one icon per picture, the kind a user brings one at a time.
// A generator-like icon: a few shapes in 3 to 10 flat colours on a white ground, soft edges,
// a little noise, and (saved as JPEG) the block artefacts of the compression.
Canvas generated_icon(Rng& rng, int size) {
  const int k = 3 + rng.below(8);
  std::vector<Rgba> inks;
  for (int i = 0; i < k; ++i) inks.push_back(random_colour(rng));
  Canvas c(size, size, {255, 255, 255, 255});
  const double s = size;
  c.rrect(s * 0.06, s * 0.06, s * 0.94, s * 0.94, s * (0.1 + 0.15 * rng.uni()), inks[0]);
  const int n = 4 + rng.below(6);
  for (int i = 0; i < n; ++i) {
    const double cx = s * (0.25 + 0.5 * rng.uni()), cy = s * (0.25 + 0.5 * rng.uni());
    const double r = s * (0.06 + 0.2 * rng.uni());
    const Rgba col = inks[1 + i % (k - 1)];
    switch (rng.below(5)) {
      case 0: c.circle(cx, cy, r, col); break;
      case 1: c.ring(cx, cy, r, r * (0.2 + 0.3 * rng.uni()), col); break;
      case 2: c.ellipse(cx, cy, r, r * (0.3 + 0.6 * rng.uni()), rng.uni() * M_PI, col); break;
      case 3: c.rrect(cx - r, cy - r * 0.7, cx + r, cy + r * 0.7, r * 0.3 * rng.uni(), col); break;
      default: c.star(cx, cy, r, r * 0.45, 5 + rng.below(3), rng.uni(), col); break;
    }
  }
  c.box_blur(std::max(1, size / 400));
  c.noise(rng, 4);
  return c;
}

// A black-and-white line-art icon: rings, strokes and a few filled dots in one dark ink.
Canvas line_art_icon(Rng& rng, int size) {
  Canvas c(size, size, {255, 255, 255, 255});
  const Rgba ink{15, 15, 15, 255};
  const double s = size, t = s * (0.008 + 0.012 * rng.uni());
  c.ring(s / 2, s / 2, s * 0.45, t, ink);
  for (int i = 0; i < 5; ++i)
    c.ring(s * (0.3 + 0.4 * rng.uni()), s * (0.3 + 0.4 * rng.uni()), s * (0.05 + 0.15 * rng.uni()), t, ink);
  for (int i = 0; i < 7; ++i)
    c.line(s * (0.15 + 0.7 * rng.uni()), s * (0.15 + 0.7 * rng.uni()), s * (0.15 + 0.7 * rng.uni()),
           s * (0.15 + 0.7 * rng.uni()), t, ink);
  for (int i = 0; i < 3; ++i) c.circle(s * (0.3 + 0.4 * rng.uni()), s * (0.3 + 0.4 * rng.uni()), t * 2, ink);
  return c;
}

// Three seeds of each: 1024 px generator-like icons (PNG and JPEG q85), 512 px clean icons and
// 1024 px line art.
void put_icons(const std::function<void(const Canvas&, const std::string&, bool, int)>& put) {
  for (int seed = 0; seed < 3; ++seed) {
    const std::string n = std::to_string(seed);
    Rng g{1000u + seed};
    const Canvas gen = generated_icon(g, 1024);
    put(gen, "gen_icon_1024_" + n + ".png", false, 0);
    put(gen, "gen_icon_1024_" + n + "_q85.jpg", false, 85);
    Rng c{2000u + seed};
    put(icon(c, 512, false), "clean_icon_512_" + n + ".png", false, 0);
    Rng l{3000u + seed};
    put(line_art_icon(l, 1024), "line_icon_1024_" + n + ".png", false, 0);
  }
}


// An emoji-like sticker of many flat parts, as a picture generator draws them: a face with a
// rim, eyes with highlights, brows, cheeks, an open mouth with teeth and tongue, a party hat,
// hearts, sparkles and a ring of confetti (about 100 to 150 objects once converted).
Canvas emoji(Rng& rng, int size, bool transparent, int confetti) {
  Canvas c(size, size, transparent ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255});
  const double s = size, cx = s * 0.5, cy = s * 0.55, r = s * 0.3;
  const Rgba ink{60, 35, 20, 255}, white{255, 255, 255, 255};
  const Rgba party[] = {{230, 60, 80, 255}, {40, 150, 230, 255}, {60, 190, 90, 255},
                        {250, 170, 30, 255}, {150, 80, 200, 255}, {20, 190, 190, 255}};
  for (int i = 0; i < confetti; ++i) {  // outside the face, round it
    const double a = rng.uni() * 2 * M_PI, d = r * (1.12 + 0.5 * rng.uni());
    const double x = cx + d * std::cos(a), y = cy + d * std::sin(a) * 0.9;
    const double k = s * (0.008 + 0.018 * rng.uni());
    const Rgba col = party[rng.below(6)];
    switch (rng.below(5)) {
      case 0: c.circle(x, y, k, col); break;
      case 1: c.ellipse(x, y, 2.2 * k, 0.8 * k, rng.uni() * M_PI, col); break;
      case 2: c.star(x, y, 1.6 * k, 0.7 * k, 5, rng.uni(), col); break;
      case 3: c.polygon({{x - k, y + k}, {x + k, y + k}, {x + 0.3 * k, y - 1.2 * k}}, col); break;
      default: c.line(x - 1.5 * k, y - k, x + 1.5 * k, y + k, 0.7 * k, col); break;
    }
  }
  c.circle(cx, cy, r * 1.04, {200, 120, 20, 255});  // the rim
  c.circle(cx, cy, r, {255, 205, 60, 255});
  c.ellipse(cx - r * 0.25, cy - r * 0.45, r * 0.35, r * 0.15, -0.4, {255, 230, 140, 255});
  for (int side = -1; side <= 1; side += 2) {
    const double ex = cx + side * r * 0.38, ey = cy - r * 0.12;
    c.ellipse(ex, ey, r * 0.12, r * 0.19, 0, ink);
    c.circle(ex + r * 0.04, ey - r * 0.07, r * 0.045, white);
    c.circle(ex - r * 0.03, ey + r * 0.06, r * 0.02, white);
    c.line(ex - r * 0.14, ey - r * 0.34 + side * r * 0.03, ex + r * 0.14, ey - r * 0.34 - side * r * 0.03,
           r * 0.06, ink);
    c.ellipse(cx + side * r * 0.62, cy + r * 0.22, r * 0.16, r * 0.1, 0, {250, 140, 130, 255});
    for (int f = 0; f < 3; ++f) c.circle(cx + side * r * (0.56 + 0.07 * f), cy + r * (0.2 + 0.03 * (f % 2)), r * 0.015, {200, 100, 60, 255});
  }
  c.shape([=](double x, double y) {  // the open mouth: a half disc under the middle
    return y >= cy + r * 0.18 && std::hypot(x - cx, y - (cy + r * 0.18)) <= r * 0.45;
  }, {120, 30, 40, 255}, int(cx - r * 0.5), int(cy + r * 0.1), int(cx + r * 0.5), int(cy + r * 0.7));
  c.rrect(cx - r * 0.34, cy + r * 0.2, cx + r * 0.34, cy + r * 0.3, r * 0.04, white);
  c.ellipse(cx, cy + r * 0.52, r * 0.22, r * 0.1, 0, {240, 100, 120, 255});
  const double hx = cx + r * 0.2, hy = cy - r * 1.0;  // the party hat
  c.polygon({{hx - r * 0.3, hy + r * 0.05}, {hx + r * 0.3, hy + r * 0.18}, {hx + r * 0.1, hy - r * 0.55}}, party[1]);
  for (int i = 0; i < 3; ++i) {
    const double t = 0.25 + 0.22 * i;
    c.line(hx - r * 0.3 + t * r * 0.4, hy + r * 0.05 - t * r * 0.6, hx + r * 0.3 - t * r * 0.2, hy + r * 0.18 - t * r * 0.73,
           r * 0.04, party[3]);
  }
  c.circle(hx + r * 0.1, hy - r * 0.58, r * 0.07, party[0]);
  for (int i = 0; i < 3; ++i) {  // hearts
    const double x = s * (0.12 + 0.38 * i), y = s * (0.1 + 0.04 * i), k = s * 0.03;
    const Rgba col = party[0];
    c.circle(x - k * 0.5, y, k * 0.6, col);
    c.circle(x + k * 0.5, y, k * 0.6, col);
    c.polygon({{x - k * 1.05, y + k * 0.25}, {x + k * 1.05, y + k * 0.25}, {x, y + k * 1.4}}, col);
  }
  for (int i = 0; i < 4; ++i)  // four-pointed sparkles
    c.star(s * (0.08 + 0.28 * i), s * 0.93 - (i % 2) * s * 0.04, s * 0.035, s * 0.008, 4, 0, party[3]);
  return c;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "usage: make_pictures FOLDER [--big | --strip WIDTH | --icons | --emoji | --fields | --field K SIGMA SIZE SEED | --photos FROM]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "";
  const bool big = mode == "--big";
  const int strip_w = argc > 3 && mode == "--strip" ? std::atoi(argv[3]) : 0;
  const bool icons = mode == "--icons";
  const bool stickers = mode == "--emoji";
  std::filesystem::create_directories(dir);
  const auto file = [&](const std::string& name) { return (dir / name).string(); };
  int made = 0, failed = 0;
  const auto put = [&](const Canvas& c, const std::string& name, bool alpha, int q = 0) {
    (save(c, file(name), alpha, q) ? made : failed)++;
  };
  if (icons) {
    put_icons(put);
  } else if (strip_w > 0) {  // one strip of the given width, to see how the cost grows with it
    Rng rng{99};
    rng.next();
    put(strip(rng, strip_w, 1), "strip_1x" + std::to_string(strip_w) + ".png", false);
  } else if (mode == "--fields") {
    // The curve over k at one blur and size, then other blurs, the 2048 px size and noise.
    const auto field = [&](int k, double sigma, int size, std::uint64_t seed) {
      Rng rng{seed};
      Canvas c = enlarged_cells(rng, size, k);
      c.gauss_blur(sigma);
      char name[64];
      std::snprintf(name, sizeof name, "field_%d_k%03d_s%g_%llu.png", size, k, sigma,
                    static_cast<unsigned long long>(seed));
      put(c, name, false);
    };
    for (int k : {8, 16, 32, 48, 64, 96, 128}) field(k, 3, 1024, 3800 + k);
    for (double sigma : {1.0, 2.0, 4.0}) field(64, sigma, 1024, 3900 + static_cast<int>(sigma));
    field(48, 1.5, 1024, 3977);
    for (int k : {64, 128}) field(k, 3, 2048, 4000 + k);
    Rng rng{3838};
    for (int size : {256, 512}) put(noise_picture(rng, size), "noise_" + std::to_string(size) + ".png", false);
  } else if (mode == "--field" && argc > 6) {  // one field: K SIGMA SIZE SEED
    Rng rng{std::strtoull(argv[6], nullptr, 10)};
    Canvas c = enlarged_cells(rng, std::atoi(argv[5]), std::atoi(argv[3]));
    c.gauss_blur(std::atof(argv[4]));
    put(c, std::string("field_") + argv[5] + "_k" + argv[3] + "_s" + argv[4] + "_" + argv[6] + ".png", false);
  } else if (mode == "--photos" && argc > 3) {
    // Photographs from a folder (Debian's python3-skimage ships some in skimage/data), scaled
    // to the sizes the benchmark asks for and saved as JPEG.
    const std::filesystem::path src = argv[3];
    const struct {
      const char* from;
      int width;
      const char* to;
    } photos[] = {{"motorcycle_left.png", 720, "photo_motorcycle_720.jpg"},
                  {"coffee.png", 720, "photo_coffee_720.jpg"},
                  {"rocket.jpg", 720, "photo_rocket_720.jpg"},
                  {"hubble_deep_field.jpg", 1024, "photo_hubble_1024.jpg"},
                  {"retina.jpg", 1024, "photo_retina_1024.jpg"}};
    for (const auto& ph : photos) {
      VipsImage* in = vips_image_new_from_file((src / ph.from).c_str(), nullptr);
      VipsImage* out = nullptr;
      const bool ok = in && !vips_resize(in, &out, double(ph.width) / vips_image_get_width(in), nullptr) &&
                      !vips_jpegsave(out, file(ph.to).c_str(), "Q", 90, "strip", TRUE, nullptr);
      if (!ok) std::fprintf(stderr, "%s: %s\n", ph.from, vips_error_buffer());
      (ok ? made : failed)++;
      if (out) g_object_unref(out);
      if (in) g_object_unref(in);
    }
  } else if (stickers) {
    Rng rng{7};
    put(emoji(rng, 512, false, 60), "emoji_party_512.png", false);
    put(emoji(rng, 768, true, 100), "emoji_party_768.png", true);
    put(emoji(rng, 384, false, 30), "emoji_party_384.png", false);
  } else if (big) {
    Rng rng{99};
    put(blotches(rng, 1024, 64), "photo_blotches_1024.png", false);
    put(strip(rng, 200000, 1), "strip_1x200000.png", false);
  } else {
    Rng rng{1};
    for (int i = 0; i < 10; ++i) {
      Canvas c = icon(rng, 256, i % 3 == 2);
      put(c, "icon_flat_" + std::to_string(i) + ".png", i % 3 == 2);
      if (i % 3 == 0) put(c, "icon_flat_" + std::to_string(i) + "_q" + std::to_string(60 + 3 * i) + ".jpg", false, 60 + 3 * i);
    }
    for (int i = 0; i < 4; ++i) {  // soft edges and noise, as a picture generator makes them
      Canvas c = icon(rng, 384, false);
      c.box_blur(1 + i % 2);
      c.noise(rng, 3 + 2 * i);
      put(c, "icon_soft_" + std::to_string(i) + ".png", false);
      put(c, "icon_soft_" + std::to_string(i) + "_q85.jpg", false, 85);
    }
    for (int i = 0; i < 6; ++i) {
      Canvas c = flag(rng, i);
      put(c, "flag_" + std::to_string(i) + ".png", false);
      if (i < 2) put(c, "flag_" + std::to_string(i) + "_q75.jpg", false, 75);
    }
    for (int i = 0; i < 5; ++i) put(line_art(rng, i), "line_art_" + std::to_string(i) + ".png", false);
    {
      Canvas c = sheet(rng, 3, 2, 160);
      put(c, "sheet_3x2.png", false);
      put(c, "sheet_3x2_q80.jpg", false, 80);
      put(sheet(rng, 4, 4, 96), "sheet_4x4.png", false);
    }
    put(blotches(rng, 192, 12), "photo_blotches_192.png", false);
    put(gradient(200, 150, {250, 120, 30, 255}, {30, 60, 200, 255}, false), "gradient_linear.png", false);
    put(gradient(180, 180, {255, 255, 255, 255}, {200, 20, 90, 255}, true), "gradient_radial.png", false);
    {
      Canvas c(240, 240, {0, 0, 0, 0});  // half-transparent shapes on nothing
      c.circle(100, 110, 70, {200, 30, 30, 160});
      c.rrect(90, 60, 210, 200, 20, {30, 90, 220, 120});
      put(c, "transparent_overlap.png", true);
    }
    put(strip(rng, 3000, 1), "strip_1x3000.png", false);
    put(strip(rng, 5, 2000), "strip_2000x5.png", false);
    put(strip(rng, 1, 2500), "strip_2500x1.png", false);
    {
      Canvas t1(1, 1, {10, 200, 30, 255});
      put(t1, "tiny_1x1.png", false);
      Canvas t8(8, 8, {255, 255, 255, 255});
      t8.rrect(2, 2, 6, 6, 0, {0, 0, 0, 255});
      put(t8, "tiny_8x8.png", false);
      Canvas t3(3, 17, {255, 255, 255, 255});
      t3.rrect(0, 5, 3, 11, 0, {0, 120, 0, 255});
      put(t3, "tiny_3x17.png", false);
    }
    {
      Canvas c(300, 200, {245, 245, 240, 255});  // glyph-like bars and dots
      for (int i = 0; i < 12; ++i) {
        c.rrect(20 + i * 22, 40, 28 + i * 22, 40 + 30 + (i * 37) % 90, 2, {30, 30, 30, 255});
        c.circle(24 + i * 22, 25, 4, {30, 30, 30, 255});
      }
      put(c, "glyphs.png", false);
    }
  }
  std::printf("%d pictures in %s%s\n", made, dir.c_str(), failed ? " (some failed)" : "");
  vips_shutdown();
  return failed ? 1 : 0;
}
