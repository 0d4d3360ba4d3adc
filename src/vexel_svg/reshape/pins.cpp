// Scene pins: the objects of one automatic operation painted bottom to top on an owner
// raster; each object's smoothed outline is probed on both sides to find the samples that sit
// on visible borders with other colours, in thin parts of the scene, or where its two sides
// cannot be told apart. Those samples must stay where they are.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/draw.hpp"
#include "core/edt.hpp"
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

}  // namespace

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
      core::Mask tile(y1 - y0, x1 - x0);
      Polyline local(P.size());
      // Cell (i, j) covers j .. j + 1: its centre, where the filler tests, is half a cell in.
      for (std::size_t i = 0; i < P.size(); ++i) local[i] = P[i] - Point{x0 + 0.5, y0 + 0.5};
      core::fill_polygon(tile, local);
      for (std::size_t i = 0; i < own.size(); ++i) own[i] ^= tile[i];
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
    for (int y = 0; y < o.m.height(); ++y)
      for (int x = 0; x < o.m.width(); ++x)
        if (o.m(y, x)) canvas(o.y0 - oy + y, o.x0 - ox + x) = rec.c;
  }
  owns.clear();

  // Borders between different owners (unpainted counts as an owner), and how thin the scene
  // is around every cell.
  core::Mask not_edge(H, W, 1, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (x + 1 < W && canvas(y, x) != canvas(y, x + 1)) not_edge(y, x) = not_edge(y, x + 1) = 0;
      if (y + 1 < H && canvas(y, x) != canvas(y + 1, x)) not_edge(y, x) = not_edge(y + 1, x) = 0;
    }
  // A canvas without any border gets +inf everywhere: no cell is narrow.
  const core::Grid<double> dist = core::edt_distance(not_edge);
  const double r = THIN / 2.0;
  core::Mask wide(H, W), mid(H, W);
  for (std::size_t i = 0; i < dist.size(); ++i) wide[i] = dist[i] >= r;
  const core::Mask reach = core::binary_dilation(wide, core::disk(r), 1, 0);
  core::Mask narrow(H, W);
  for (std::size_t i = 0; i < dist.size(); ++i) {
    narrow[i] = !reach[i];
    mid[i] = narrow[i] && dist[i] >= 1.5;
  }
  core::Mask thin = core::binary_dilation(mid, core::disk(2.5), 1, 0);
  for (std::size_t i = 0; i < thin.size(); ++i) thin[i] = thin[i] && narrow[i];

  std::map<std::string, Polyline> pins;
  for (const Record& rec : info) {
    const std::vector<int32_t> cin = _at<int32_t>(canvas, rec.inner, -2, ox, oy);
    const std::vector<int32_t> cout = _at<int32_t>(canvas, rec.outer, -2, ox, oy);
    const std::vector<uint8_t> tin = _at<uint8_t>(thin, rec.inner, 0, ox, oy);
    const std::vector<uint8_t> tout = _at<uint8_t>(thin, rec.outer, 0, ox, oy);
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
