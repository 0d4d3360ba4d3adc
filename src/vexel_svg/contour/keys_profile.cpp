// Curvature profile of the resampled loop and the corner keys: fine and coarse curvature,
// tangents, the smoothed loop with over-moved samples restored, cumulative turning, chord
// turning angles, greedy corner selection and the curvature peaks the tip test reads.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour::detail {
namespace {

// max(lo, rhe(v)) as a wide integer; huge quotients (a tiny spacing) stay representable.
long long window(double v, long long lo) {
  const double r = core::rhe(v);
  if (!(r > static_cast<double>(lo))) return lo;
  if (r > 1e15) return static_cast<long long>(1e15);
  return static_cast<long long>(r);
}

// Minimum or maximum of `a` over the periodic window i - size/2 .. i + size - 1 - size/2; a
// window as long as the loop or longer covers every sample.
std::vector<double> periodic_extreme(const std::vector<double>& a, long long size, bool maximum) {
  const long long n = static_cast<long long>(a.size());
  if (size >= n) {
    const double v = maximum ? *std::max_element(a.begin(), a.end())
                             : *std::min_element(a.begin(), a.end());
    return std::vector<double>(a.size(), v);
  }
  const int s = static_cast<int>(size);
  return maximum ? core::maximum_filter1d(a, s, core::Border::Wrap)
                 : core::minimum_filter1d(a, s, core::Border::Wrap);
}

}  // namespace

std::vector<bool> grow_along(const std::vector<bool>& flags, long long m) {
  const long long n = static_cast<long long>(flags.size());
  std::vector<bool> grown(flags.size(), false);
  long long prev = -(1LL << 62);
  for (long long i = 0; i < n; ++i) {
    if (flags[static_cast<std::size_t>(i)]) prev = i;
    if (i - prev <= m) grown[static_cast<std::size_t>(i)] = true;
  }
  long long nxt = 1LL << 62;
  for (long long i = n - 1; i >= 0; --i) {
    if (flags[static_cast<std::size_t>(i)]) nxt = i;
    if (nxt - i <= m) grown[static_cast<std::size_t>(i)] = true;
  }
  return grown;
}

std::pair<std::vector<double>, core::Polyline> KeyFitter::curvature(double sig) const {
  const core::Polyline sm = smooth_closed(P, std::max(sig, step) / ds);
  std::vector<double> curv(static_cast<std::size_t>(n));
  core::Polyline tg(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const core::Point& prev = sm[static_cast<std::size_t>(mod(i - 1))];
    const core::Point& cur = sm[static_cast<std::size_t>(i)];
    const core::Point& next = sm[static_cast<std::size_t>(mod(i + 1))];
    const core::Point d1 = (next - prev) / (2.0 * ds);
    const core::Point d2 = (next - 2.0 * cur + prev) / (ds * ds);
    // The floor keeps the curvature finite where smoothed samples coincide.
    const double speed = std::max(std::hypot(d1.x, d1.y), 1e-9);
    curv[static_cast<std::size_t>(i)] = (d1.x * d2.y - d1.y * d2.x) / (speed * speed * speed);
    tg[static_cast<std::size_t>(i)] = d1 / speed;
  }
  return {curv, tg};
}

double KeyFitter::turn_between(long long a, long long b) const {
  const long long lo = a, hi = b >= a ? b : b + n;
  auto T = [&](long long j) {
    return turn_at[static_cast<std::size_t>(mod(j))] +
           total_turn * static_cast<double>(core::floordiv(j, static_cast<long long>(n)));
  };
  return std::abs(T(hi) - T(lo));
}

void KeyFitter::profile() {
  const auto N = static_cast<std::size_t>(n);
  std::tie(k, tang) = curvature(sigma);

  // Smoothed loop; where smoothing pulls the outline further than the tolerance (a thin spike),
  // the samples and a margin around them keep their place.
  Ps = smooth_closed(P, std::max(sigma, 0.5) / ds);
  std::vector<bool> moved(N);
  for (std::size_t i = 0; i < N; ++i)
    moved[i] = std::hypot(Ps[i].x - P[i].x, Ps[i].y - P[i].y) > KEY_MOVED * tol;
  const std::vector<bool> grown = grow_along(moved, window(sigma / ds, 1));
  for (std::size_t i = 0; i < N; ++i)
    if (grown[i]) Ps[i] = P[i];

  kc = curvature(sigma * KEY_COARSE).first;
  ak.resize(N);
  for (std::size_t i = 0; i < N; ++i) ak[i] = std::abs(k[i]);
  turn_at.assign(N + 1, 0.0);
  for (std::size_t i = 0; i < N; ++i) turn_at[i + 1] = turn_at[i] + k[i] * ds;
  total_turn = turn_at[N];

  // Chord turning over the short window, on the unsmoothed samples.
  w = window(1.5 / ds, 2);
  const long long wl = w;
  turn.resize(N);
  for (int i = 0; i < n; ++i) {
    const core::Point a = P[static_cast<std::size_t>(i)] - P[static_cast<std::size_t>(mod(i - wl))];
    const core::Point b = P[static_cast<std::size_t>(mod(i + wl))] - P[static_cast<std::size_t>(i)];
    turn[static_cast<std::size_t>(i)] =
        std::abs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y)) * 180.0 /
        std::numbers::pi;
  }

  select_corners();
  reach = window(KEY_REACH / ds, 2);
  find_peaks();
}

void KeyFitter::select_corners() {
  const auto N = static_cast<std::size_t>(n);
  const long long wl = w;
  // Greedy corners, strongest first; equal turns in index order. Two corners stay more than
  // 2 w samples apart.
  corner.assign(N, false);
  bool any = false;
  for (std::size_t i : core::argsort_stable(turn, true)) {
    if (!(turn[i] >= corner_deg)) break;
    bool near = false;
    if (4 * wl + 1 >= n) {
      near = any;
    } else {
      for (long long d = -2 * wl; d <= 2 * wl && !near; ++d)
        near = corner[static_cast<std::size_t>(mod(static_cast<long long>(i) + d))];
    }
    if (near) continue;
    corner[i] = true;
    any = true;
  }
  keys.clear();
  for (int i = 0; i < n; ++i)
    if (corner[static_cast<std::size_t>(i)]) keys[i] = KeyKind::corner;
}

void KeyFitter::find_peaks() {
  const auto N = static_cast<std::size_t>(n);
  // Curvature peaks: the largest |k| within reach on both sides, prominent over the smallest
  // |k| on each side.
  const long long rl = reach;
  const std::vector<double> mn = periodic_extreme(ak, rl + 1, false);
  const std::vector<double> mx = periodic_extreme(ak, 2 * rl + 1, true);
  peak.assign(N, false);
  for (int i = 0; i < n; ++i) {
    const double lo_l = mn[static_cast<std::size_t>(mod(i - rl / 2))];
    const double lo_r = mn[static_cast<std::size_t>(mod(i + rl / 2))];
    const double a = ak[static_cast<std::size_t>(i)];
    peak[static_cast<std::size_t>(i)] = a == mx[static_cast<std::size_t>(i)] && a > KEY_MIN_K &&
                                        a >= KEY_PROMINENCE * lo_l && a >= KEY_PROMINENCE * lo_r;
  }
}

}  // namespace vexel_svg::contour::detail
