// The raster recipe shared by symmetrize and merge: filled area drawn as sub-pixel polygons,
// cell coverage, a signed distance field nudged by the coverage, and the traced zero level
// refitted as key curves.
#include <algorithm>
#include <cmath>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/draw.hpp"
#include "core/edt.hpp"
#include "core/threads.hpp"
#include "vexel_svg/contour/iso.hpp"
#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape::detail {

void xor_ring(core::Mask& acc, const Polyline& Q) {
  if (Q.empty()) return;
  double lx = Q[0].x, hx = Q[0].x, ly = Q[0].y, hy = Q[0].y;
  for (const Point& p : Q) {
    lx = std::min(lx, p.x), hx = std::max(hx, p.x);
    ly = std::min(ly, p.y), hy = std::max(hy, p.y);
  }
  const double W = acc.width(), H = acc.height();
  const int x0 = static_cast<int>(std::clamp(std::floor(lx) - 1.0, 0.0, W));
  const int y0 = static_cast<int>(std::clamp(std::floor(ly) - 1.0, 0.0, H));
  const int x1 = static_cast<int>(std::clamp(std::ceil(hx) + 2.0, 0.0, W));
  const int y1 = static_cast<int>(std::clamp(std::ceil(hy) + 2.0, 0.0, H));
  if (x1 <= x0 || y1 <= y0) return;
  core::Mask tile(y1 - y0, x1 - x0);
  // The filler sets pixels by their centres, which sit half a pixel into each pixel here.
  Polyline local(Q.size());
  for (std::size_t i = 0; i < Q.size(); ++i) local[i] = {Q[i].x - x0 - 0.5, Q[i].y - y0 - 0.5};
  core::fill_polygon(tile, local);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = acc.row(y) + x0;
    const uint8_t* t = tile.row(y - y0);
    for (int x = 0; x < x1 - x0; ++x) row[x] ^= t[x];
  }
}

core::Grid<double> block_cover(const core::Mask& m, int ss) {
  const int h = m.height() / ss, w = m.width() / ss;
  core::Grid<double> cover(h, w, 1, core::no_fill);
  // Counted as whole numbers, then divided once: the same shares as summing ones in doubles.
  std::vector<int> count(static_cast<std::size_t>(w));
  for (int i = 0; i < h; ++i) {
    std::fill(count.begin(), count.end(), 0);
    for (int dy = 0; dy < ss; ++dy) {
      const uint8_t* row = m.row(i * ss + dy);
      if (ss == 4) {
        for (std::size_t j = 0; j < count.size(); ++j) {
          const uint8_t* b = row + 4 * j;
          count[j] += (b[0] != 0) + (b[1] != 0) + (b[2] != 0) + (b[3] != 0);
        }
      } else {
        for (std::size_t j = 0; j < count.size(); ++j)
          for (int dx = 0; dx < ss; ++dx) count[j] += row[j * ss + dx] != 0;
      }
    }
    double* out = cover.row(i);
    for (std::size_t j = 0; j < count.size(); ++j)
      out[j] = static_cast<double>(count[j]) / (ss * ss);
  }
  return cover;
}

core::Grid<double> signed_field(const core::Mask& inside, const core::Grid<double>& cover) {
  core::Mask outside(inside.height(), inside.width(), 1, core::no_fill);
  for (std::size_t i = 0; i < inside.size(); ++i) outside[i] = !inside[i];
  const core::Grid<double> d_in = core::edt_distance(inside), d_out = core::edt_distance(outside);
  core::Grid<double> f(inside.height(), inside.width(), 1, core::no_fill);
  for (std::size_t i = 0; i < f.size(); ++i)
    f[i] = (inside[i] ? d_in[i] - 0.5 : -(d_out[i] - 0.5)) + 0.9 * (cover[i] - 0.5);
  return f;
}

core::Grid<double> near_signed_field(const core::Mask& inside, const core::Grid<double>& cover) {
  constexpr int D = NEAR_FIELD;
  const int H = inside.height(), W = inside.width();
  // Cells at most D from the edge: an inside one could meet the frame in a bilinear sample,
  // where only its true distance decides.
  bool any_in = false, any_out = false, near_edge = false;
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = inside.row(y);
    const bool edge_row = y <= D || y >= H - 1 - D;
    for (int x = 0; x < W; ++x) {
      const bool in = row[x] != 0;
      any_in |= in, any_out |= !in;
      if (in && (edge_row || x <= D || x >= W - 1 - D)) near_edge = true;
    }
  }
  if (!any_in || !any_out || near_edge) return signed_field(inside, cover);
  // Along each row, the squared distance from every cell to the nearest outside cell (g[0])
  // and to the nearest inside one (g[1]), both held at D^2 beyond D.
  std::vector<uint8_t> g[2] = {std::vector<uint8_t>(inside.size()),
                               std::vector<uint8_t>(inside.size())};
  core::parallel_ranges(static_cast<std::size_t>(H), 64, [&](std::size_t lo, std::size_t hi) {
    std::vector<uint8_t> run_of(static_cast<std::size_t>(W));
    for (std::size_t y = lo; y < hi; ++y) {
      const uint8_t* row = inside.row(static_cast<int>(y));
      for (int side = 0; side < 2; ++side) {
        uint8_t* out = g[side].data() + y * static_cast<std::size_t>(W);
        int run = D;
        for (int x = 0; x < W; ++x) {
          run = ((row[x] != 0) == (side == 1)) ? 0 : std::min(run + 1, D);
          run_of[static_cast<std::size_t>(x)] = static_cast<uint8_t>(run);
        }
        run = D;
        for (int x = W - 1; x >= 0; --x) {
          run = ((row[x] != 0) == (side == 1)) ? 0 : std::min(run + 1, D);
          const int r = std::min<int>(run_of[static_cast<std::size_t>(x)], run);
          out[x] = static_cast<uint8_t>(r * r);
        }
      }
    }
  });
  // A cell's squared distance to the other side is the least dy^2 + g over the rows about it:
  // exact up to D^2, and past it only known to be past it, which the cap stands for. Rows D
  // away add nothing below the cap.
  double root[D * D + 1];
  for (int k = 0; k <= D * D; ++k) root[k] = std::sqrt(static_cast<double>(k));
  core::Grid<double> f(H, W);
  core::parallel_ranges(static_cast<std::size_t>(H), 32, [&](std::size_t lo, std::size_t hi) {
    std::vector<uint8_t> m[2] = {std::vector<uint8_t>(static_cast<std::size_t>(W)),
                                 std::vector<uint8_t>(static_cast<std::size_t>(W))};
    for (std::size_t y = lo; y < hi; ++y) {
      for (int side = 0; side < 2; ++side) {
        uint8_t* mk = m[side].data();
        std::fill(mk, mk + W, static_cast<uint8_t>(D * D));
        for (int dy = 1 - D; dy < D; ++dy) {
          const long long r = static_cast<long long>(y) + dy;
          if (r < 0 || r >= H) continue;
          const uint8_t* a =
              g[side].data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(W);
          const uint8_t dd = static_cast<uint8_t>(dy * dy);
          int x = 0;
#if defined(__SSE2__)
          const __m128i add = _mm_set1_epi8(static_cast<char>(dd));
          for (; x + 16 <= W; x += 16) {
            const __m128i v = _mm_adds_epu8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), add);
            __m128i* at = reinterpret_cast<__m128i*>(mk + x);
            _mm_storeu_si128(at, _mm_min_epu8(_mm_loadu_si128(at), v));
          }
#endif
          for (; x < W; ++x) mk[x] = std::min<uint8_t>(mk[x], static_cast<uint8_t>(dd + a[x]));
        }
      }
      const uint8_t* in = inside.row(static_cast<int>(y));
      const double* c = cover.row(static_cast<int>(y));
      double* out = f.row(static_cast<int>(y));
      const uint8_t* m0 = m[0].data();
      const uint8_t* m1 = m[1].data();
      for (int x = 0; x < W; ++x)
        out[x] = (in[x] ? root[m0[x]] - 0.5 : -(root[m1[x]] - 0.5)) + 0.9 * (c[x] - 0.5);
    }
  });
  return f;
}

core::Grid<double> framed(const core::Grid<double>& f) {
  core::Grid<double> g(f.height() + 2, f.width() + 2, 1, -1000.0);
  for (int y = 0; y < f.height(); ++y) std::copy(f.row(y), f.row(y) + f.width(), g.row(y + 1) + 1);
  return g;
}

std::vector<Polyline> iso_loops(const core::Grid<double>& framed_f) {
  std::vector<Polyline> loops;
  for (Polyline& L : contour::iso_contours(framed_f, 0.0))
    if (L.size() >= 8) loops.push_back(std::move(L));
  return loops;
}

std::vector<Polyline> mapped(const std::vector<Polyline>& loops,
                             const std::function<Polyline(const Polyline&)>& f) {
  // Each loop on its own, side by side when threads are free.
  std::vector<Polyline> out(loops.size());
  core::parallel_for(static_cast<int>(loops.size()), [&](int i) {
    out[static_cast<std::size_t>(i)] = f(loops[static_cast<std::size_t>(i)]);
  });
  return out;
}

std::vector<Polyline> traced_loops(const core::Grid<double>& framed_f,
                                   const std::function<Polyline(const Polyline&)>& to_artboard) {
  return mapped(iso_loops(framed_f), to_artboard);
}

std::vector<Traced> refit_loops(const std::vector<Polyline>& loops, double px, double tol,
                                double sigma) {
  // Each loop refitted on its own, side by side when threads are free; kept in order. The
  // loops of most points take longest: handed out first, they do not finish last alone. An
  // error is kept by its loop, and the first loop's error in order is raised, as a plain loop
  // over them would raise it.
  std::vector<std::size_t> by_size(loops.size());
  for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return loops[a].size() > loops[b].size();
  });
  std::vector<std::optional<Traced>> fits(loops.size());
  std::vector<std::exception_ptr> errors(loops.size());
  core::parallel_for(static_cast<int>(loops.size()), [&](int k) {
    const std::size_t i = by_size[static_cast<std::size_t>(k)];
    try {
      const Polyline Pw = divided(loops[i], px);
      const double a = _area(Pw);
      if (std::abs(a) < 2.0) return;
      const std::optional<Subpath> fit = _fit_keys(Pw, tol, sigma);
      if (fit) fits[i] = Traced{_scaled(*fit, px), a};
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  std::vector<Traced> out;
  for (std::optional<Traced>& t : fits)
    if (t) out.push_back(std::move(*t));
  return out;
}

}  // namespace vexel_svg::reshape::detail
