// Scene pins: the objects of one automatic operation painted bottom to top on an owner
// raster; each object's smoothed outline is probed on both sides to find the samples that sit
// on visible borders with other colours, in thin parts of the scene, or where its two sides
// cannot be told apart. Those samples must stay where they are.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "core/draw.hpp"
#include "core/errors.hpp"
#include "core/morphology.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

Polyline _normals(const Polyline& P) {
  const std::size_t n = P.size();
  Polyline out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point t = P[(i + 1) % n] - P[(i + n - 1) % n];
    const double L = std::max(std::hypot(t.x, t.y), 1e-9);
    out[i] = {-t.y / L, t.x / L};
  }
  return out;
}

namespace {

struct Record {
  std::string oid;
  int c = 0;
  Polyline P, inner, outer;
  std::vector<bool> unclear;
  std::vector<int32_t> under;
};

int colour_index(std::vector<std::string>& colours, std::string fill) {
  for (char& ch : fill) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto it = std::find(colours.begin(), colours.end(), fill);
  if (it != colours.end()) return static_cast<int>(it - colours.begin());
  colours.push_back(fill);
  return static_cast<int>(colours.size()) - 1;
}

// Integer cell bound from a coordinate, clamped to 0 .. limit before the cast.
int bound(double v, int limit) { return static_cast<int>(std::clamp(v, 0.0, double(limit))); }

// ---- thin cells in windows of 64 x 64 cells, one 64-bit word a row (bit u: column u)

constexpr int WIN = 64;
using Rows = std::array<uint64_t, WIN>;

// Largest |dx| of the offsets in each row |dy| = 0, 1, ... of a symmetric, row-convex set.
using Reach = std::vector<int>;

// The offsets of the disk element of radius r, row by row.
Reach disk_reach(double r) {
  const core::Mask d = core::disk(r);
  const int c = d.height() / 2;
  Reach out;
  for (int dy = 0; dy <= c; ++dy) {
    int most = -1;
    for (int dx = 0; dx <= c; ++dx)
      if (d(c + dy, c + dx)) most = dx;
    if (most < 0) break;
    out.push_back(most);
  }
  return out;
}

// The offsets at a distance below t, as the distance transform measures it.
Reach closer_than(double t) {
  Reach out;
  for (int dy = 0;; ++dy) {
    int most = -1;
    for (int dx = 0; std::sqrt(double(dy * dy + dx * dx)) < t; ++dx) most = dx;
    if (most < 0) return out;
    out.push_back(most);
  }
}

// How many cells a reach spreads a value in any direction.
int span_of(const Reach& r) { return std::max(r.empty() ? 0 : r[0], int(r.size()) - 1); }

uint64_t widened(uint64_t x, int e) {
  uint64_t h = x;
  for (int k = 1; k <= e; ++k) h |= x << k | x >> k;
  return h;
}

// Every cell within the reach of a set cell (cells beyond the window count as unset).
Rows spread(const Rows& in, const Reach& r) {
  std::vector<Rows> wide(r.size());
  for (std::size_t dy = 0; dy < r.size(); ++dy)
    for (int v = 0; v < WIN; ++v) wide[dy][v] = widened(in[v], r[dy]);
  Rows out{};
  for (int v = 0; v < WIN; ++v) {
    uint64_t o = wide[0][v];
    for (int dy = 1; dy < int(r.size()); ++dy) {
      if (v - dy >= 0) o |= wide[dy][v - dy];
      if (v + dy < WIN) o |= wide[dy][v + dy];
    }
    out[v] = o;
  }
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> _thin_at(const core::Labels& canvas,
                                           const std::vector<const Polyline*>& reads, int ox,
                                           int oy) {
  const int W = canvas.width(), H = canvas.height();
  const Reach near_wide = closer_than(THIN / 2.0), near_mid = closer_than(1.5);
  const Reach narrow_reach = disk_reach(THIN / 2.0), thin_reach = disk_reach(2.5);
  // Each stage's answer holds a stage's reach less far into the window than the one it reads:
  // borders one cell in, then wide cells, narrow cells and thin cells.
  const int halo = 1 + std::max(span_of(near_wide), span_of(near_mid)) + span_of(narrow_reach) +
                   span_of(thin_reach);
  const int T = WIN - 2 * halo;
  if (T <= 0) throw core::ValueError("scene pins: measures reach too far for a window");
  const int TX = (W + T - 1) / T, TY = (H + T - 1) / T;

  // The cell of every read on the canvas, or -1.
  const auto cell_of = [&](Point q) -> long {
    const double ix = std::floor(q.x) - ox, iy = std::floor(q.y) - oy;
    if (ix >= 0 && iy >= 0 && ix < W && iy < H)
      return static_cast<long>(iy) * W + static_cast<long>(ix);
    return -1;
  };
  std::vector<int> slot(static_cast<std::size_t>(TX) * TY, -1);
  std::vector<int> tiles;
  for (const Polyline* Q : reads)
    for (const Point& q : *Q)
      if (const long c = cell_of(q); c >= 0) {
        const int t = int(c / W) / T * TX + int(c % W) / T;
        if (slot[t] < 0) slot[t] = int(tiles.size()), tiles.push_back(t);
      }

  // Each tile's thin cells, bit u of row v for the tile's cell (v, u).
  std::vector<uint64_t> thin(tiles.size() * T);
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    const int x0 = tiles[k] % TX * T - halo, y0 = tiles[k] / TX * T - halo;
    // The window's cells on the canvas, and the borders between them.
    const int u0 = std::max(0, -x0), u1 = std::min(WIN, W - x0);
    const uint64_t cols = (u1 - u0 >= WIN ? ~uint64_t{0} : ((uint64_t{1} << (u1 - u0)) - 1)) << u0;
    Rows in{}, edge{};
    for (int v = 0; v < WIN; ++v) {
      const int y = y0 + v;
      if (y < 0 || y >= H) continue;
      in[v] = cols;
      const int32_t* row = canvas.row(y);
      const int32_t* below = y + 1 < H && v + 1 < WIN ? canvas.row(y + 1) : nullptr;
      for (int u = u0; u < u1; ++u) {
        const int x = x0 + u;
        if (u + 1 < u1 && row[x] != row[x + 1]) edge[v] |= uint64_t{3} << u;
        if (below && row[x] != below[x]) {
          edge[v] |= uint64_t{1} << u;
          edge[v + 1] |= uint64_t{1} << u;
        }
      }
    }
    const Rows near = spread(edge, near_wide), close = spread(edge, near_mid);
    Rows wide, narrow, mid;
    for (int v = 0; v < WIN; ++v) wide[v] = in[v] & ~near[v];
    const Rows reach = spread(wide, narrow_reach);
    for (int v = 0; v < WIN; ++v) {
      narrow[v] = in[v] & ~reach[v];
      mid[v] = narrow[v] & ~close[v];
    }
    const Rows around = spread(mid, thin_reach);
    for (int v = 0; v < T; ++v)
      thin[k * T + v] = (narrow[halo + v] & around[halo + v]) >> halo;
  }

  std::vector<std::vector<uint8_t>> out;
  out.reserve(reads.size());
  for (const Polyline* Q : reads) {
    std::vector<uint8_t>& o = out.emplace_back(Q->size(), 0);
    for (std::size_t i = 0; i < Q->size(); ++i)
      if (const long c = cell_of((*Q)[i]); c >= 0) {
        const int y = int(c / W), x = int(c % W);
        const uint64_t bits = thin[slot[y / T * TX + x / T] * T + y % T];
        o[i] = static_cast<uint8_t>(bits >> (x % T) & 1);
      }
  }
  return out;
}

std::map<std::string, Polyline> scene_pins(const std::vector<SceneObject>& objs, double px,
                                           double w, double h) {
  // The artboard's cells.
  const int AW = static_cast<int>(std::ceil(w / px)) + 2;
  const int AH = static_cast<int>(std::ceil(h / px)) + 2;
  std::vector<std::string> colours;
  std::vector<Record> info;
  // Each object's own cells over its box, painted once every probe is known.
  struct Own {
    int x0, y0;
    core::Mask m;
  };
  std::vector<Own> owns;
  // The box of every object cell and probe point.
  double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;

  for (const SceneObject& o : objs) {
    const int c = colour_index(colours, o.fill);
    std::vector<Polyline> loops;
    for (const Subpath& s : o.sub) {
      Polyline P = detail::divided(dense(s.start, s.segs, 8), px);
      if (P.size() >= 3) loops.push_back(std::move(P));
    }
    if (loops.empty()) continue;
    double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
    for (const Polyline& P : loops)
      for (const Point& p : P) {
        lx = std::min(lx, p.x), hx = std::max(hx, p.x);
        ly = std::min(ly, p.y), hy = std::max(hy, p.y);
      }
    const int x0 = bound(std::floor(lx) - 3, AW), y0 = bound(std::floor(ly) - 3, AH);
    const int x1 = bound(std::ceil(hx) + 4, AW), y1 = bound(std::ceil(hy) + 4, AH);
    if (x1 <= x0 || y1 <= y0) continue;

    core::Mask own(y1 - y0, x1 - x0);
    for (const Polyline& P : loops) {
      Polyline local(P.size());
      // Cell (i, j) covers j .. j + 1: its centre, where the filler tests, is half a cell in.
      for (std::size_t i = 0; i < P.size(); ++i) local[i] = P[i] - Point{x0 + 0.5, y0 + 0.5};
      core::flip_polygon(own, local);
    }

    Record rec{o.oid, c, {}, {}, {}, {}, {}};
    Polyline N;
    for (const Polyline& loop : loops) {
      const Polyline S = detail::gauss(_resample(loop, 0.5).first, PIN_SIGMA / 0.5, true);
      const Polyline n = _normals(S);
      rec.P.insert(rec.P.end(), S.begin(), S.end());
      N.insert(N.end(), n.begin(), n.end());
    }
    Polyline a(rec.P.size()), b(rec.P.size());
    for (std::size_t i = 0; i < rec.P.size(); ++i) {
      a[i] = rec.P[i] + PIN_REACH * N[i];
      b[i] = rec.P[i] - PIN_REACH * N[i];
    }
    const std::vector<uint8_t> ina = _at<uint8_t>(own, a, 0, x0, y0);
    const std::vector<uint8_t> inb = _at<uint8_t>(own, b, 0, x0, y0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      rec.inner.push_back(ina[i] ? a[i] : b[i]);
      rec.outer.push_back(ina[i] ? b[i] : a[i]);
      rec.unclear.push_back((ina[i] != 0) == (inb[i] != 0));
    }
    bx0 = std::min(bx0, double(x0)), by0 = std::min(by0, double(y0));
    bx1 = std::max(bx1, double(x1)), by1 = std::max(by1, double(y1));
    for (const Polyline* Q : {&rec.inner, &rec.outer})
      for (const Point& q : *Q) {
        bx0 = std::min(bx0, std::floor(q.x)), bx1 = std::max(bx1, std::floor(q.x) + 1);
        by0 = std::min(by0, std::floor(q.y)), by1 = std::max(by1, std::floor(q.y) + 1);
      }
    info.push_back(std::move(rec));
    owns.push_back({x0, y0, std::move(own)});
  }
  if (info.empty()) return {};

  // The scene is worked over the box of the objects and their probes, widened by a margin
  // that every measure below looks no farther than (borders lie only where objects are), and
  // clipped to the artboard: on a large artboard with a small scene most cells are far from
  // any object and cannot change a probe's answer.
  const double margin = 2 * THIN + 8;
  const int ox = bound(bx0 - margin, AW), oy = bound(by0 - margin, AH);
  const int W = bound(bx1 + margin, AW) - ox, H = bound(by1 + margin, AH) - oy;
  core::Labels canvas(H, W, 1, -1);
  for (std::size_t k = 0; k < info.size(); ++k) {
    Record& rec = info[k];
    const Own& o = owns[k];
    rec.under = _at<int32_t>(canvas, rec.inner, -1, ox, oy);
    for (int y = 0; y < o.m.height(); ++y) {
      const uint8_t* m = o.m.row(y);
      int32_t* c = canvas.row(o.y0 - oy + y) + (o.x0 - ox);
      for (int x = 0; x < o.m.width(); ++x) c[x] = m[x] ? rec.c : c[x];
    }
  }
  owns.clear();

  // Borders between different owners (unpainted counts as an owner), and how thin the scene
  // is about every probe.
  std::vector<const Polyline*> reads;
  for (const Record& rec : info) reads.insert(reads.end(), {&rec.inner, &rec.outer});
  const std::vector<std::vector<uint8_t>> thin = _thin_at(canvas, reads, ox, oy);

  std::map<std::string, Polyline> pins;
  for (std::size_t k = 0; k < info.size(); ++k) {
    const Record& rec = info[k];
    const std::vector<int32_t> cin = _at<int32_t>(canvas, rec.inner, -2, ox, oy);
    const std::vector<int32_t> cout = _at<int32_t>(canvas, rec.outer, -2, ox, oy);
    const std::vector<uint8_t>& tin = thin[2 * k];
    const std::vector<uint8_t>& tout = thin[2 * k + 1];
    Polyline& keep = pins[rec.oid];
    keep.clear();
    for (std::size_t i = 0; i < rec.P.size(); ++i) {
      const bool seen = cin[i] == rec.c && cout[i] != rec.c;
      if (rec.unclear[i] || (seen && (tout[i] || tin[i] || rec.under[i] != cout[i])))
        keep.push_back(rec.P[i]);
    }
  }
  return pins;
}

}  // namespace vexel_svg::reshape
