// Same-ink colour merging. The closest pair of groups is found from per-row minima instead of
// a full n x n matrix: every stored distance is the distance of the two current centroids, so
// keeping, for each live group, its nearest partner (lowest index on ties) finds exactly the
// first minimum in row-major order that a full matrix search would find, with O(n) memory.
#include <cmath>
#include <limits>

#include "core/numbers.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer {
namespace {

using Vec3 = std::array<double, 3>;
constexpr double INF = std::numeric_limits<double>::infinity();

double dist(const Vec3& a, const Vec3& b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Nearest {
  const std::vector<Vec3>& cen;
  const std::vector<char>& alive;
  std::vector<double> best;
  std::vector<int> arg;

  Nearest(const std::vector<Vec3>& c, const std::vector<char>& a)
      : cen(c), alive(a), best(c.size(), INF), arg(c.size(), -1) {}

  void recompute(int p) {
    best[p] = INF;
    arg[p] = -1;
    if (!alive[p]) return;
    int n = static_cast<int>(cen.size());
    for (int q = 0; q < n; ++q) {
      if (q == p || !alive[q]) continue;
      double d = dist(cen[p], cen[q]);
      if (d < best[p]) {
        best[p] = d;
        arg[p] = q;
      }
    }
  }
};

}  // namespace

std::vector<Vec3> same_ink_colours(const std::vector<Vec3>& rgbs, const std::vector<double>& areas,
                                   double max_de) {
  const int n = static_cast<int>(rgbs.size());
  std::vector<double> w(n);
  for (int p = 0; p < n; ++p) w[p] = std::max(areas[p], 1.0);
  std::vector<float> rgbf(3 * static_cast<size_t>(n)), labf(3 * static_cast<size_t>(n));
  for (int p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) rgbf[3 * p + c] = static_cast<float>(rgbs[p][c]);
  srgb_to_lab(rgbf.data(), labf.data(), static_cast<size_t>(n));
  std::vector<Vec3> cen(n);
  for (int p = 0; p < n; ++p) cen[p] = {labf[3 * p], labf[3 * p + 1], labf[3 * p + 2]};
  std::vector<double> cw = w;
  std::vector<int> group(n), big(n);
  for (int p = 0; p < n; ++p) group[p] = big[p] = p;
  std::vector<char> alive(n, 1);

  Nearest nn(cen, alive);
  for (int p = 0; p < n; ++p) nn.recompute(p);

  while (true) {
    int i = -1;
    double m = INF;
    for (int p = 0; p < n; ++p)
      if (alive[p] && nn.best[p] < m) {
        m = nn.best[p];
        i = p;
      }
    if (i < 0 || !(m < max_de)) break;
    int j = nn.arg[i];
    if (cw[j] > cw[i]) std::swap(i, j);
    for (int c = 0; c < 3; ++c) cen[i][c] = (cen[i][c] * cw[i] + cen[j][c] * cw[j]) / (cw[i] + cw[j]);
    cw[i] = cw[i] + cw[j];
    if (w[big[j]] > w[big[i]]) big[i] = big[j];
    alive[j] = 0;
    for (int& g : group)
      if (g == j) g = i;
    nn.best[j] = INF;
    nn.arg[j] = -1;
    nn.recompute(i);
    for (int p = 0; p < n; ++p) {
      if (!alive[p] || p == i) continue;
      if (nn.arg[p] == i || nn.arg[p] == j) {
        nn.recompute(p);
        continue;
      }
      double d = dist(cen[p], cen[i]);
      if (d < nn.best[p] || (d == nn.best[p] && i < nn.arg[p])) {
        nn.best[p] = d;
        nn.arg[p] = i;
      }
    }
  }

  std::vector<Vec3> colour(n);
  std::vector<char> done(n, 0);
  for (int p = 0; p < n; ++p) {
    int g = group[p];
    if (done[g]) continue;
    done[g] = 1;
    const Vec3& keep = rgbs[big[g]];
    bool white = true, black = true;
    for (int c = 0; c < 3; ++c) {
      double r = core::rhe(keep[c]);
      white = white && r >= 255.0;
      black = black && r <= 0.0;
    }
    if (white || black) {
      colour[g] = keep;
      continue;
    }
    Vec3 sum{0, 0, 0};
    double ws = 0.0;
    for (int q = 0; q < n; ++q)
      if (group[q] == g) {
        for (int c = 0; c < 3; ++c) sum[c] += rgbs[q][c] * w[q];
        ws += w[q];
      }
    for (int c = 0; c < 3; ++c) colour[g][c] = sum[c] / ws;
  }
  std::vector<Vec3> out(n);
  for (int p = 0; p < n; ++p) out[p] = colour[group[p]];
  return out;
}

}  // namespace vexel_svg::tracer
