// Corners of an evenly resampled closed loop: samples where chords of a fixed arc length on
// either side meet at a sharp angle, the sharpest first, weaker ones near a corner suppressed.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/numbers.hpp"
#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape {

std::vector<int> _corners(const Polyline& P, double ds, double deg, double reach) {
  const long long n = static_cast<long long>(P.size());
  if (n == 0 || !(ds > 0.0)) return {};
  // Chords longer than the loop wrap round it, so only w mod n matters for the indices; a
  // suppression window of 4w + 1 samples or more covers the whole loop.
  const double wd = std::max(2.0, core::rhe(reach / ds));
  const long long w = static_cast<long long>(std::fmod(wd, static_cast<double>(n)));
  const bool whole = 4.0 * wd + 1.0 >= static_cast<double>(n);
  std::vector<double> turn(static_cast<std::size_t>(n));
  for (long long i = 0; i < n; ++i) {
    const Point& p = P[static_cast<std::size_t>(i)];
    const Point a = p - P[static_cast<std::size_t>(core::pmod(i - w, n))];
    const Point b = P[static_cast<std::size_t>(core::pmod(i + w, n))] - p;
    turn[static_cast<std::size_t>(i)] =
        std::abs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y)) *
        (180.0 / std::numbers::pi);
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return turn[static_cast<std::size_t>(x)] > turn[static_cast<std::size_t>(y)];
  });
  std::vector<char> taken(static_cast<std::size_t>(n), 0);
  std::vector<int> out;
  for (const int i : order) {
    if (turn[static_cast<std::size_t>(i)] < deg) break;
    bool near = false;
    if (whole) {
      near = !out.empty();
    } else {
      for (long long k = i - 2 * w; k <= i + 2 * w && !near; ++k)
        near = taken[static_cast<std::size_t>(core::pmod(k, n))] != 0;
    }
    if (near) continue;
    taken[static_cast<std::size_t>(i)] = 1;
    out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vexel_svg::reshape
