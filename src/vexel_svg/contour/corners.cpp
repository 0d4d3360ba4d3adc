/*
 * Compares the turning at each outline point over a long and a short stretch, keeps the points
 * where the turn is both large and concentrated, then thins them greedily from the strongest down.
 * Angles are measured between positions in arc length, so uneven point spacing does not skew them,
 * while the thinning step counts in points. Two-lap position tables and modular indices let the
 * chords cross the seam.
 */
#include "vexel_svg/contour/corners.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/numbers.hpp"

namespace vexel_svg::contour {

std::vector<int> find_corners(const core::Polyline& P, double window, double min_angle,
                              double concentration) {
  const int n = static_cast<int>(P.size());
  if (n < 8) return {};
  std::vector<double> seg(n);
  for (int i = 0; i < n; ++i) {
    const core::Point d = P[(i + 1) % n] - P[i];
    seg[i] = std::hypot(d.x, d.y);
  }
  const double total = std::accumulate(seg.begin(), seg.end(), 0.0);
  if (total < 6 * window) return {};
  std::vector<double> s(n, 0.0);
  for (int i = 1; i < n; ++i) s[i] = s[i - 1] + seg[i - 1];

  // Positions over two laps, for looking ahead past the end and behind past the start.
  std::vector<double> ahead_pos(s), behind_pos;
  for (int i = 0; i < n; ++i) ahead_pos.push_back(s[i] + total);
  for (int i = 0; i < n; ++i) behind_pos.push_back(s[i] - total);
  behind_pos.insert(behind_pos.end(), s.begin(), s.end());

  auto angle_at = [&](double w) {
    std::vector<double> ang(n);
    for (int i = 0; i < n; ++i) {
      const auto a = std::lower_bound(ahead_pos.begin(), ahead_pos.end(), s[i] + w);
      const auto b = std::lower_bound(behind_pos.begin(), behind_pos.end(), s[i] - w);
      const int ahead = static_cast<int>(core::pmod(static_cast<long long>(a - ahead_pos.begin()), n));
      // The point before the lower bound lies strictly more than w behind, so neither chord is
      // shorter than w of arc.
      const int behind =
          static_cast<int>(core::pmod(static_cast<long long>(b - behind_pos.begin()) - 1, n));
      const core::Point d1 = P[i] - P[behind], d2 = P[ahead] - P[i];
      ang[i] = std::abs(std::atan2(d1.x * d2.y - d1.y * d2.x, d1.x * d2.x + d1.y * d2.y));
    }
    return ang;
  };
  const std::vector<double> big = angle_at(window), small = angle_at(window / 3.0);

  std::vector<int> cand;
  // A sharp corner turns about equally in both windows, a ratio near 1; an even arc turns only
  // about a third as much in the small one and fails at 0.6.
  for (int i = 0; i < n; ++i)
    if (big[i] >= min_angle && small[i] >= concentration * big[i]) cand.push_back(i);
  if (cand.empty()) return {};
  std::stable_sort(cand.begin(), cand.end(), [&](int a, int b) { return big[a] > big[b]; });

  int m = 0;
  double run = 0.0;
  for (int i = 0; i < n; ++i) {
    run += seg[i];
    if (run < window) ++m;
  }
  // With spacing 1 and window 5, run stays below 5 for four edges, so reach is 4.
  const int reach = std::max(1, m);

  std::vector<char> taken(n, 0);
  std::vector<int> corners;
  for (int i : cand) {
    if (taken[i]) continue;
    corners.push_back(i);
    for (int k = i - reach; k <= i + reach; ++k) taken[core::pmod(static_cast<long long>(k), n)] = 1;
  }
  std::sort(corners.begin(), corners.end());
  return corners;
}

}  // namespace vexel_svg::contour
