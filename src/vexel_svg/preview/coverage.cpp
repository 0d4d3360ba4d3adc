// The anti-aliasing core of the preview: exact coverage along x, SUBROWS sample lines per
// pixel row along y.
#include <algorithm>
#include <cmath>

#include "vexel_svg/preview/preview_detail.hpp"

namespace vexel_svg::preview {

namespace {

struct Crossing {
  double xs;
  int dir;
};

// The sample lines [j0, j1) that an edge crosses inside the window lines [jlo, jhi): those
// with lo <= y < hi, a line through the upper end counting and one through the lower end not.
// The bounds are clamped while still doubles, so no coordinate can overflow the conversion;
// an edge with a NaN coordinate crosses nothing.
bool line_range(const Edge& e, int64_t jlo, int64_t jhi, int64_t& j0, int64_t& j1) {
  double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
  double a = std::ceil(lo * SUBROWS - 0.5), b = std::ceil(hi * SUBROWS - 0.5);
  if (!(a < static_cast<double>(jhi)) || !(b > static_cast<double>(jlo))) return false;
  j0 = std::max(static_cast<int64_t>(std::max(a, static_cast<double>(jlo))), jlo);
  j1 = std::min(static_cast<int64_t>(std::min(b, static_cast<double>(jhi))), jhi);
  return j1 > j0;
}

}  // namespace

core::Image _coverage(const Edges& edges, bool evenodd, int64_t x0, int64_t y0, int w, int h) {
  core::Image out(h, w, 1, 0.0f);
  const int64_t jlo = y0 * SUBROWS, jhi = (y0 + h) * SUBROWS;
  const size_t nlines = static_cast<size_t>(jhi - jlo);

  // Crossings bucketed by sample line: count, then place. Sorting each line by x is the same
  // as sorting all crossings by (line, x).
  std::vector<size_t> start(nlines + 1, 0);
  size_t total = 0;
  for (const Edge& e : edges) {
    int64_t j0, j1;
    if (!line_range(e, jlo, jhi, j0, j1)) continue;
    start[static_cast<size_t>(j0 - jlo)] += 1;
    start[static_cast<size_t>(j1 - jlo)] -= 1;  // difference array, wraps harmlessly
    total += static_cast<size_t>(j1 - j0);
  }
  if (total == 0) return out;
  {
    size_t run = 0, pos = 0;
    for (size_t i = 0; i < nlines; ++i) {
      run += start[i];
      start[i] = pos;
      pos += run;
    }
    start[nlines] = pos;
  }
  std::vector<Crossing> cross(total);
  std::vector<size_t> fill(start.begin(), start.end() - 1);
  for (const Edge& e : edges) {
    int64_t j0, j1;
    if (!line_range(e, jlo, jhi, j0, j1)) continue;
    int dir = e.y1 > e.y0 ? 1 : -1;
    for (int64_t j = j0; j < j1; ++j) {
      double yc = (static_cast<double>(j) + 0.5) / SUBROWS;
      double xs = e.x0 + ((yc - e.y0) / (e.y1 - e.y0)) * (e.x1 - e.x0);
      cross[fill[static_cast<size_t>(j - jlo)]++] = {xs, dir};
    }
  }

  // Spans of each line where the shape is inside, deposited as coverage changes at their two
  // ends; a running sum per row then turns the changes into covered lengths.
  const size_t stride = static_cast<size_t>(w) + 2;
  std::vector<double> acc(static_cast<size_t>(h) * stride, 0.0);
  const double W = w;
  long long wind = 0;  // not restarted per line: closed rings bring it back to 0 themselves
  for (size_t line = 0; line < nlines; ++line) {
    Crossing* b = cross.data() + start[line];
    Crossing* e = cross.data() + start[line + 1];
    std::sort(b, e, [](const Crossing& p, const Crossing& q) { return p.xs < q.xs; });
    double* row = acc.data() + (line / SUBROWS) * stride;
    for (Crossing* k = b; k < e; ++k) {
      wind += k->dir;
      bool inside = evenodd ? (wind % 2 != 0) : (wind != 0);
      if (!inside || k + 1 == e) continue;
      double a = std::clamp(k->xs - static_cast<double>(x0), 0.0, W);
      double bb = std::clamp((k + 1)->xs - static_cast<double>(x0), 0.0, W);
      if (!(bb > a)) continue;
      double fa = std::floor(a), fb = std::floor(bb);
      size_t ia = static_cast<size_t>(fa), ib = static_cast<size_t>(fb);
      row[ia] += 1.0 - (a - fa);
      row[ia + 1] += a - fa;
      row[ib] += (bb - fb) - 1.0;
      row[ib + 1] += -(bb - fb);
    }
  }

  for (int r = 0; r < h; ++r) {
    const double* src = acc.data() + static_cast<size_t>(r) * stride;
    float* dst = out.row(r);
    float run = 0.0f;
    for (int c = 0; c < w; ++c) {
      run += static_cast<float>(src[c]);
      dst[c] = std::clamp(run * (1.0f / SUBROWS), 0.0f, 1.0f);
    }
  }
  return out;
}

}  // namespace vexel_svg::preview
