#include "core/filters.hpp"
#include "core/pad.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.hpp"
#include "raster_fixtures.hpp"

using namespace core;

namespace {

const Border kModes[] = {Border::Reflect, Border::Mirror, Border::Nearest, Border::Constant,
                         Border::Wrap};

// Reference border rule: bounce (or step) back into the line one period at a time.
double at(const std::vector<double>& v, long i, Border mode, double cval) {
  const long n = static_cast<long>(v.size());
  while (i < 0 || i >= n) {
    switch (mode) {
      case Border::Reflect:
        i = i < 0 ? -1 - i : 2 * n - 1 - i;
        break;
      case Border::Mirror:
        if (n == 1) return v[0];
        i = i < 0 ? -i : 2 * (n - 1) - i;
        break;
      case Border::Nearest:
        i = i < 0 ? 0 : n - 1;
        break;
      case Border::Wrap:
        i = i < 0 ? i + n : i - n;
        break;
      case Border::Constant:
        return cval;
    }
  }
  return v[i];
}

std::vector<double> random_line(Random& rng, int n) {
  std::vector<double> v(n);
  for (double& x : v) x = std::floor(rng.uniform() * 10) - 3;
  return v;
}

std::vector<double> ref_gauss(const std::vector<double>& v, double sigma, Border mode,
                              double cval) {
  const int r = static_cast<int>(4 * sigma + 0.5);
  std::vector<double> k;
  double tot = 0;
  for (int j = -r; j <= r; ++j) tot += std::exp(-j * j / (2 * sigma * sigma));
  for (int j = -r; j <= r; ++j) k.push_back(std::exp(-j * j / (2 * sigma * sigma)) / tot);
  std::vector<double> out(v.size());
  for (long i = 0; i < static_cast<long>(v.size()); ++i)
    for (int j = -r; j <= r; ++j) out[i] += k[j + r] * at(v, i + j, mode, cval);
  return out;
}

// Window of size s at i: i - s/2 .. i + s - 1 - s/2.
std::vector<double> ref_window(const std::vector<double>& v, int s, Border mode, double cval,
                               int kind /*0 min, 1 max, 2 mean*/) {
  std::vector<double> out(v.size());
  for (long i = 0; i < static_cast<long>(v.size()); ++i) {
    double mn = INFINITY, mx = -INFINITY, sum = 0;
    for (long j = i - s / 2; j <= i + s - 1 - s / 2; ++j) {
      const double x = at(v, j, mode, cval);
      mn = std::min(mn, x);
      mx = std::max(mx, x);
      sum += x;
    }
    out[i] = kind == 0 ? mn : kind == 1 ? mx : sum / s;
  }
  return out;
}

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "at " << i;
}

Grid<double> grid_of(Random& rng, int h, int w) {
  Grid<double> g(h, w);
  for (double& v : g) v = std::floor(rng.uniform() * 10);
  return g;
}

// Applies a 1-D reference down the columns (fy) and then along the rows (fx) of a grid.
template <class FY, class FX>
Grid<double> ref_separable(const Grid<double>& g, FY fy, FX fx) {
  Grid<double> a = g;
  for (int x = 0; x < g.width(); ++x) {
    std::vector<double> col(g.height());
    for (int y = 0; y < g.height(); ++y) col[y] = a(y, x);
    col = fy(col);
    for (int y = 0; y < g.height(); ++y) a(y, x) = col[y];
  }
  for (int y = 0; y < g.height(); ++y) {
    std::vector<double> row(a.row(y), a.row(y) + g.width());
    row = fx(row);
    std::copy(row.begin(), row.end(), a.row(y));
  }
  return a;
}

void expect_grid_near(const Grid<double>& a, const Grid<double>& b, double tol) {
  ASSERT_TRUE(a.same_shape(b));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "at " << i;
}

}  // namespace

TEST(Filters, BorderIndexRepeatsBeyondTheLength) {
  // a b c: reflect c b a | a b c | c b a, mirror b c | a b c | b a, wrap periodic.
  struct Case {
    Border mode;
    long n, i, want;
  };
  const Case cases[] = {
      {Border::Reflect, 3, -1, 0}, {Border::Reflect, 3, -3, 2}, {Border::Reflect, 3, -4, 2},
      {Border::Reflect, 3, 3, 2},  {Border::Reflect, 3, 6, 0},  {Border::Reflect, 1, -5, 0},
      {Border::Mirror, 3, -1, 1},  {Border::Mirror, 3, -2, 2},  {Border::Mirror, 3, -3, 1},
      {Border::Mirror, 3, 3, 1},   {Border::Mirror, 3, 5, 1},   {Border::Mirror, 1, 4, 0},
      {Border::Wrap, 3, -1, 2},    {Border::Wrap, 3, -7, 2},    {Border::Wrap, 3, 10, 1},
      {Border::Nearest, 3, -9, 0}, {Border::Nearest, 3, 9, 2},  {Border::Constant, 3, 3, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(border_index(c.i, c.n, c.mode), c.want)
        << static_cast<int>(c.mode) << " n=" << c.n << " i=" << c.i;
}

TEST(Filters, GaussianMatchesDirectSum) {
  EXPECT_EQ(gaussian_radius(3.0), 12);
  EXPECT_EQ(gaussian_radius(0.3), 1);  // int(1.7)
  EXPECT_EQ(gaussian_radius(0.1), 0);  // int(0.9)
  Random rng(1);
  for (int n : {1, 2, 3, 5, 17})
    for (double sigma : {0.1, 0.5, 1.0, 3.0})  // sigma 3 reaches far past short lines
      for (Border mode : kModes) {
        const auto v = random_line(rng, n);
        SCOPED_TRACE(::testing::Message()
                     << "n=" << n << " sigma=" << sigma << " mode=" << static_cast<int>(mode));
        expect_near(gaussian_filter1d(v, sigma, mode, 2.5), ref_gauss(v, sigma, mode, 2.5), 1e-12);
      }
  for (auto [h, w] : rasterfix::shapes())
    for (Border mode : kModes) {
      const Grid<double> g = grid_of(rng, h, w);
      const Grid<double> want = ref_separable(
          g, [&](const std::vector<double>& l) { return ref_gauss(l, 1.5, mode, 1.0); },
          [&](const std::vector<double>& l) { return ref_gauss(l, 0.7, mode, 1.0); });
      expect_grid_near(gaussian_filter(g, 1.5, 0.7, mode, 1.0), want, 1e-12);
    }
}

// The grid forms give, bit for bit, the line form down every column (rounded to the element
// type) and then along every row of each channel: 1 and 3 channels, every border rule, lines
// shorter and longer than the kernel.
template <class T>
void expect_gauss_grid_is_line_form(Random& rng, int pattern) {
  auto bits_equal = [](const Grid<T>& a, const Grid<T>& b) {
    return a.same_shape(b) && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
  };
  auto line = [](std::vector<T> v, double sigma, Border mode) {
    return gaussian_filter1d(v, sigma, mode, 2.5);
  };
  const double sy = 1.6, sx = 0.9;
  std::vector<std::pair<int, int>> shapes = rasterfix::shapes();
  shapes.push_back({60, 90});
  for (auto [h, w] : shapes)
    for (int ch : {1, 3})
      for (Border mode : kModes) {
        SCOPED_TRACE(::testing::Message() << h << "x" << w << "x" << ch << " mode "
                                          << static_cast<int>(mode));
        Grid<T> g(h, w, ch);
        if (pattern > 0) {
          // Flat blocks of a few tones, +0 beside -0 among them, as flat pictures have; or
          // stripes one pixel wide, whose lines agree two apart but not one apart.
          const T tones[] = {T(0.0), T(-0.0), T(255.0), T(17.25)};
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int c = 0; c < ch; ++c)
                g(y, x, c) = pattern == 1 ? tones[(y / 17 + x / 29 + (c == 1 && x > 50)) % 4]
                                          : tones[2 * (y % 2) + (x % 2)];
        } else {
          for (T& v : g) v = static_cast<T>(rng.uniform() * 255.0);
        }
        if (g.size() > 2) g[1] = T(-0.0);  // a negative zero keeps its sign through the sums
        Grid<T> down(h, w, ch), across(h, w, ch), want(h, w, ch);
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < ch; ++c) {
            std::vector<T> col(h);
            for (int y = 0; y < h; ++y) col[y] = g(y, x, c);
            col = line(col, sy, mode);
            for (int y = 0; y < h; ++y) down(y, x, c) = col[y];
          }
        for (int y = 0; y < h; ++y)
          for (int c = 0; c < ch; ++c) {
            std::vector<T> a(w), b(w);
            for (int x = 0; x < w; ++x) a[x] = down(y, x, c), b[x] = g(y, x, c);
            a = line(a, sx, mode);
            b = line(b, sx, mode);
            for (int x = 0; x < w; ++x) want(y, x, c) = a[x], across(y, x, c) = b[x];
          }
        EXPECT_TRUE(bits_equal(gaussian_filter1d(g, sy, 0, mode, 2.5), down));
        EXPECT_TRUE(bits_equal(gaussian_filter1d(g, sx, 1, mode, 2.5), across));
        EXPECT_TRUE(bits_equal(gaussian_filter(g, sy, sx, mode, 2.5), want));
      }
}

TEST(Filters, GaussianGridIsTheLineFormBitForBit) {
  Random rng(7);
  for (int pattern : {0, 1, 2}) {  // noise, flat blocks, stripes
    expect_gauss_grid_is_line_form<float>(rng, pattern);
    expect_gauss_grid_is_line_form<double>(rng, pattern);
  }
}

// The rows of the Gaussian a band at a time are the whole filter's rows bit for bit, whatever
// the bands (ranges reaching past either end are clipped): noise, flat blocks and stripes, 1
// and 3 channels, pictures shorter than the kernel, sigma 0.
TEST(Filters, GaussianRowsAreTheWholeFiltersRows) {
  Random rng(11);
  std::vector<std::pair<int, int>> shapes = rasterfix::shapes();
  shapes.push_back({70, 40});
  const float tones[] = {0.0f, -0.0f, 255.0f, 17.25f};
  for (int pattern : {0, 1, 2})
    for (auto [h, w] : shapes)
      for (int ch : {1, 3})
        for (double sigma : {0.0, 0.8, 1.6, 4.0}) {
          SCOPED_TRACE(::testing::Message() << h << "x" << w << "x" << ch << " sigma " << sigma
                                            << " pattern " << pattern);
          Grid<float> g(h, w, ch);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int c = 0; c < ch; ++c)
                g(y, x, c) = pattern == 0   ? static_cast<float>(rng.uniform() * 255.0)
                             : pattern == 1 ? tones[(y / 17 + x / 29 + (c == 1 && x > 20)) % 4]
                                            : tones[2 * (y % 2) + (x % 2)];
          const Grid<float> want = gaussian_filter(g, sigma);
          for (int bands : {1, 2, 3, 7, h}) {
            Grid<float> got(h, w, ch, -1.0f);
            std::vector<int> seen;
            for (int b = 0; b < bands; ++b) {
              // Ranges overlap their neighbours by a row and the outer ones reach past the ends.
              const int y0 = h * b / bands - (b == 0 ? 3 : 1);
              const int y1 = h * (b + 1) / bands + (b + 1 == bands ? 5 : 0);
              int last = -1;
              gaussian_rows(g.data(), h, w, ch, sigma, y0, y1, [&](int y, const float* row) {
                EXPECT_GT(y, last);
                last = y;
                seen.push_back(y);
                std::copy(row, row + static_cast<std::size_t>(w) * ch, got.row(y));
              });
            }
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
                << bands << " bands";
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            EXPECT_EQ(static_cast<int>(seen.size()), h);
          }
        }
  EXPECT_THROW(gaussian_rows(nullptr, 0, 0, 1, -1.0, 0, 1, [](int, const float*) {}), ValueError);
}

TEST(Filters, GaussianGridPropertiesAndErrors) {
  Random rng(2);
  // Constant grids stay constant under every rule but Constant.
  const Grid<double> flat(6, 4, 1, 3.0);
  for (Border mode : kModes) {
    if (mode == Border::Constant) continue;
    expect_grid_near(gaussian_filter(flat, 2.0, mode), flat, 1e-12);
  }
  // Channels are filtered independently; float follows double closely.
  Grid<double> two(5, 6, 2);
  for (double& v : two) v = rng.uniform();
  const Grid<double> sm = gaussian_filter(two, 1.0, Border::Wrap);
  Grid<double> c0(5, 6);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) c0(y, x) = two(y, x, 0);
  const Grid<double> sm0 = gaussian_filter(c0, 1.0, Border::Wrap);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_NEAR(sm(y, x, 0), sm0(y, x), 1e-15);
  Grid<float> f(5, 6, 2);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(two[i]);
  const Grid<float> smf = gaussian_filter(f, 1.0, Border::Wrap);
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(smf[i], sm[i], 1e-6);
  // Down the columns the grid form gives exactly the line form, for every rule.
  for (Border mode : kModes) {
    const Grid<double> g = grid_of(rng, 9, 4);
    const Grid<double> down = gaussian_filter1d(g, 2.0, 0, mode, 0.5);
    for (int x = 0; x < 4; ++x) {
      std::vector<double> col(9);
      for (int y = 0; y < 9; ++y) col[y] = g(y, x);
      const auto want = gaussian_filter1d(col, 2.0, mode, 0.5);
      for (int y = 0; y < 9; ++y) EXPECT_EQ(down(y, x), want[y]);
    }
  }
  // sigma 0 leaves an axis alone; negative sigma is refused.
  EXPECT_EQ(gaussian_filter(c0, 0.0, 0.0), c0);
  EXPECT_EQ(gaussian_filter1d(c0, 1.0, 1), gaussian_filter(c0, 0.0, 1.0));
  EXPECT_THROW(gaussian_filter(c0, -1.0), ValueError);
  EXPECT_THROW(gaussian_filter1d(c0, 1.0, 2), ValueError);
  EXPECT_TRUE(gaussian_filter1d(std::vector<double>{}, 1.0).empty());
  const auto k = gaussian_kernel1d(1.0, 4);
  double tot = 0;
  for (double x : k) tot += x;
  EXPECT_NEAR(tot, 1.0, 1e-15);
}

TEST(Filters, WindowFiltersMatchDirectWindows) {
  Random rng(4);
  for (int n : {1, 2, 3, 6, 11})
    for (int s : {1, 2, 3, 4, 7, 15})  // even sizes reach one further back; 15 exceeds n
      for (Border mode : kModes) {
        const auto v = random_line(rng, n);
        SCOPED_TRACE(::testing::Message()
                     << "n=" << n << " size=" << s << " mode=" << static_cast<int>(mode));
        expect_near(minimum_filter1d(v, s, mode, -9.0), ref_window(v, s, mode, -9.0, 0), 0);
        expect_near(maximum_filter1d(v, s, mode, 9.0), ref_window(v, s, mode, 9.0, 1), 0);
        expect_near(uniform_filter1d(v, s, mode, 0.5), ref_window(v, s, mode, 0.5, 2), 1e-12);
      }
  for (auto [h, w] : rasterfix::shapes())
    for (int s : {2, 3, 5})
      for (Border mode : kModes) {
        const Grid<double> g = grid_of(rng, h, w);
        auto ref = [&](int kind) {
          auto f = [&](const std::vector<double>& l) { return ref_window(l, s, mode, 1.0, kind); };
          return ref_separable(g, f, f);
        };
        expect_grid_near(minimum_filter(g, s, mode, 1.0), ref(0), 0);
        expect_grid_near(maximum_filter(g, s, mode, 1.0), ref(1), 0);
        expect_grid_near(uniform_filter(g, s, mode, 1.0), ref(2), 1e-12);
      }
  // Integer grids: a maximum filter of a label mask marks everything within reach.
  Grid<uint8_t> m(4, 5, 1, 0);
  m(0, 0) = 1;
  const Grid<uint8_t> mx = maximum_filter(m, 3);
  EXPECT_EQ(mx(1, 1), 1);
  EXPECT_EQ(mx(2, 2), 0);
  EXPECT_EQ(maximum_filter1d(std::vector<int32_t>{0, 5, 0, 0}, 3, Border::Wrap),
            (std::vector<int32_t>{5, 5, 5, 0}));
  EXPECT_THROW(minimum_filter(m, 0), ValueError);
}

TEST(Filters, PadFollowsTheBorderRules) {
  Grid<int32_t> g(1, 3);
  g(0, 0) = 1;
  g(0, 1) = 2;
  g(0, 2) = 3;
  struct Case {
    Border mode;
    std::vector<int32_t> row;
  };
  const Case cases[] = {
      {Border::Nearest, {1, 1, 1, 2, 3, 3}}, {Border::Reflect, {2, 1, 1, 2, 3, 3}},
      {Border::Mirror, {3, 2, 1, 2, 3, 2}},  {Border::Wrap, {2, 3, 1, 2, 3, 1}},
      {Border::Constant, {9, 9, 1, 2, 3, 9}},
  };
  for (const Case& c : cases) {
    const Grid<int32_t> p = pad(g, 1, 0, 2, 1, c.mode, 9.0);
    ASSERT_EQ(p.height(), 2);
    ASSERT_EQ(p.width(), 6);
    const std::vector<int32_t> row(p.row(1), p.row(1) + 6);
    EXPECT_EQ(row, c.row) << static_cast<int>(c.mode);
    if (c.mode == Border::Constant) {
      EXPECT_EQ(p(0, 3), 9);
    } else {
      EXPECT_EQ(p(0, 3), p(1, 3));  // a single row continues with itself
    }
  }
  EXPECT_THROW(pad(g, -1, 0, 0, 0), ValueError);
  EXPECT_THROW(pad(Grid<int32_t>(0, 0), 1, 1, 1, 1, Border::Nearest), ValueError);
  EXPECT_EQ(pad(Grid<int32_t>(0, 0), 1, 0, 0, 2), Grid<int32_t>(1, 2));
}

// The grid forms run their own window scheme; down both axes they must pick bit for bit the
// value the line form picks, also among ties of +0 and -0 and on lines holding NaN.
TEST(Filters, GridWindowsPickTheLineFormsValue) {
  Random rng(11);
  const double pool[] = {0.0, -0.0, 1.0, 2.0, -1.0, 0.0, 2.0};
  for (int h : {1, 2, 5, 13})
    for (int w : {1, 3, 8})
      for (int ch : {1, 3})
        for (int s : {1, 2, 3, 4, 6, 9, 20})
          for (Border mode : kModes)
            for (bool nan : {false, true}) {
              Grid<double> g(h, w, ch);
              for (std::size_t i = 0; i < g.size(); ++i) g[i] = pool[rng.below(7)];
              if (nan) g[rng.below(g.size())] = std::nan("");
              for (int axis : {0, 1})
                for (bool mx : {false, true}) {
                  SCOPED_TRACE(::testing::Message() << h << "x" << w << "x" << ch << " size=" << s
                                                    << " mode=" << static_cast<int>(mode)
                                                    << " axis=" << axis << " max=" << mx);
                  const Grid<double> got = mx ? maximum_filter1d(g, s, axis, mode, -0.0)
                                              : minimum_filter1d(g, s, axis, mode, -0.0);
                  const int lines = axis == 0 ? w : h, n = axis == 0 ? h : w;
                  for (int l = 0; l < lines; ++l)
                    for (int c = 0; c < ch; ++c) {
                      std::vector<double> line(n);
                      for (int i = 0; i < n; ++i) line[i] = axis == 0 ? g(i, l, c) : g(l, i, c);
                      const auto want = mx ? maximum_filter1d(line, s, mode, -0.0)
                                           : minimum_filter1d(line, s, mode, -0.0);
                      for (int i = 0; i < n; ++i) {
                        const double v = axis == 0 ? got(i, l, c) : got(l, i, c);
                        ASSERT_EQ(std::memcmp(&v, &want[i], sizeof v), 0) << "at " << i;
                      }
                    }
                }
            }
}

// The grid forms run a clipped scheme of their own under clipping border rules (unless the
// grid holds NaN, infinities or -0); every border rule and size must still give the two
// separable passes' values bit for bit.
template <class T>
void check_grid_windows(Random& rng, const std::vector<double>& pool) {
  for (int h : {1, 2, 5, 13})
    for (int w : {1, 3, 8, 33})  // 33 x 3 values run through whole vector blocks and a tail
      for (int ch : {1, 3})
        for (int s : {1, 2, 3, 4, 5, 6, 9, 20})
          for (Border mode : kModes) {
            Grid<T> g(h, w, ch);
            for (T& v : g) v = static_cast<T>(pool[rng.below(pool.size())]);
            SCOPED_TRACE(::testing::Message() << h << "x" << w << "x" << ch << " size=" << s
                                              << " mode=" << static_cast<int>(mode));
            const Grid<T> lo = minimum_filter(g, s, mode, 7.0), hi = maximum_filter(g, s, mode, 7.0);
            const Grid<T> want_lo = minimum_filter1d(minimum_filter1d(g, s, 0, mode, 7.0), s, 1, mode, 7.0);
            const Grid<T> want_hi = maximum_filter1d(maximum_filter1d(g, s, 0, mode, 7.0), s, 1, mode, 7.0);
            ASSERT_TRUE(lo.same_shape(want_lo) && hi.same_shape(want_hi));
            ASSERT_EQ(std::memcmp(lo.data(), want_lo.data(), lo.size() * sizeof(T)), 0);
            ASSERT_EQ(std::memcmp(hi.data(), want_hi.data(), hi.size() * sizeof(T)), 0);
          }
}

TEST(Filters, GridWindowsMatchTheSeparablePasses) {
  Random rng(12);
  const std::vector<double> ties = {0, 1, 2, 3, 3};
  check_grid_windows<uint8_t>(rng, ties);
  check_grid_windows<int32_t>(rng, {0, -1, 5, 5, 2});
  check_grid_windows<float>(rng, {0.0, 1.5, -2.0, 1.5, 0.25});
  check_grid_windows<double>(rng, ties);
  // Grids with -0, NaN or infinities somewhere (many draws hold none of them).
  for (const double odd : {-0.0, std::nan(""), static_cast<double>(INFINITY)}) {
    const std::vector<double> mixed = {0.0, 1.0, 2.0, 1.0, 0.0, 0.0, 1.0, 2.0, 0.0, 1.0, 2.0, odd};
    check_grid_windows<float>(rng, mixed);
    check_grid_windows<double>(rng, mixed);
  }
  // A window far beyond the grid is cut to it (no buffers of its size).
  Grid<int32_t> g(6, 9);
  for (int32_t& v : g) v = static_cast<int32_t>(rng.below(100));
  EXPECT_EQ(maximum_filter(g, 1'000'000'001),
            maximum_filter1d(maximum_filter1d(g, 19, 0), 19, 1));
  EXPECT_EQ(maximum_filter(Grid<int32_t>(0, 4), 3), Grid<int32_t>(0, 4));
  EXPECT_THROW(maximum_filter(Grid<int32_t>(2, 2), 0), ValueError);
  EXPECT_THROW(minimum_filter(Grid<float>(2, 2), 0), ValueError);
}

// window_extremes delivers rows of both extremes; equal in value to the separable passes
// (either zero may come out), and for grids holding NaN or infinities the last delivery of
// every row is theirs bit for bit.
TEST(Filters, WindowExtremesMatchTheGridFilters) {
  Random rng(13);
  const double pool[] = {0.0, -0.0, 1.5, 2.0, -1.0, 0.0, 2.0};
  const double bad[] = {std::nan(""), INFINITY, -INFINITY};
  for (int h : {1, 2, 5, 13})
    for (int w : {1, 3, 11})
      for (int ch : {1, 3})
        for (int s : {1, 2, 3, 4, 5, 6, 7, 9, 20})
          for (Border mode : {Border::Reflect, Border::Nearest, Border::Mirror})
            for (int flaw = -1; flaw < 3; ++flaw) {
              if (mode == Border::Mirror && s % 2 == 0) continue;
              Grid<float> g(h, w, ch);
              for (float& v : g) v = static_cast<float>(pool[rng.below(7)]);
              if (flaw >= 0) g[rng.below(g.size())] = static_cast<float>(bad[flaw]);
              SCOPED_TRACE(::testing::Message() << h << "x" << w << "x" << ch << " size=" << s
                                                << " mode=" << static_cast<int>(mode)
                                                << " flaw=" << flaw);
              const Grid<float> lo = minimum_filter1d(minimum_filter1d(g, s, 0, mode), s, 1, mode);
              const Grid<float> hi = maximum_filter1d(maximum_filter1d(g, s, 0, mode), s, 1, mode);
              // Every row, or only the rows that are multiples of a step.
              for (int step : {1, 2, 3}) {
                Grid<float> got_lo(h, w, ch, 99.0f), got_hi(h, w, ch, 99.0f);
                int next = 0;
                window_extremes<float>(
                    g, s, mode, true, true,
                    [&](int y, const float* l, const float* u) {
                      if (y == 0) next = 0;  // a fresh delivery
                      ASSERT_EQ(y, next);
                      next += step;
                      std::copy(l, l + w * ch, got_lo.row(y));
                      std::copy(u, u + w * ch, got_hi.row(y));
                    },
                    step);
                EXPECT_EQ(next, (h + step - 1) / step * step) << "step " << step;
                for (std::size_t i = 0; i < g.size(); ++i) {
                  if ((i / (static_cast<std::size_t>(w) * ch)) % step != 0) {
                    ASSERT_EQ(got_lo[i], 99.0f) << "step " << step << " at " << i;
                    continue;
                  }
                  if (flaw >= 0) {
                    ASSERT_EQ(std::memcmp(&got_lo[i], &lo[i], sizeof(float)), 0) << "at " << i;
                    ASSERT_EQ(std::memcmp(&got_hi[i], &hi[i], sizeof(float)), 0) << "at " << i;
                  } else {
                    ASSERT_EQ(got_lo[i], lo[i]) << "at " << i;
                    ASSERT_EQ(got_hi[i], hi[i]) << "at " << i;
                  }
                }
              }
            }
  // One extreme only; rules that do not clip are refused.
  Grid<double> g(3, 4, 1, 1.0);
  g(1, 2) = 5.0;
  const Grid<double> hi = maximum_filter(g, 3);
  window_extremes<double>(g, 3, Border::Reflect, false, true,
                          [&](int y, const double* l, const double* u) {
                            EXPECT_EQ(l, nullptr);
                            EXPECT_TRUE(std::equal(u, u + 4, hi.row(y)));
                          });
  auto none = [](int, const double*, const double*) {};
  EXPECT_THROW(window_extremes<double>(g, 3, Border::Wrap, true, true, none), ValueError);
  EXPECT_THROW(window_extremes<double>(g, 3, Border::Constant, true, true, none), ValueError);
  EXPECT_THROW(window_extremes<double>(g, 4, Border::Mirror, true, true, none), ValueError);
  EXPECT_THROW(window_extremes<double>(g, 0, Border::Reflect, true, true, none), ValueError);
}
