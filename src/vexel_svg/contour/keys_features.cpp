// Tips, bends, inflections and straight stretches of the loop. Keys placed here never replace
// a key already on the sample.
#include <cmath>

#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour::detail {
namespace {

// Maximal stretches of flagged samples, in loop order, none cut by the wrap from n - 1 to 0:
// the scan starts and ends on the lowest unflagged sample. None when no sample or every sample
// is flagged.
std::vector<Run> stretches(const std::vector<bool>& flag) {
  const int n = static_cast<int>(flag.size());
  int f0 = -1;
  bool all_off = true;
  for (int i = 0; i < n; ++i) {
    if (flag[static_cast<std::size_t>(i)]) all_off = false;
    else if (f0 < 0) f0 = i;
  }
  std::vector<Run> out;
  if (all_off || f0 < 0) return out;
  int run = -1;
  for (int jj = 0; jj <= n; ++jj) {
    const int i = (f0 + jj) % n;
    if (jj < n && flag[static_cast<std::size_t>(i)]) {
      if (run < 0) run = i;
    } else if (run >= 0) {
      out.push_back({run, (i - 1 + n) % n});
      run = -1;
    }
  }
  return out;
}

int sign(double v) { return (v > 0.0) - (v < 0.0); }

}  // namespace

double KeyFitter::turned(int i) const {
  const long long lo = i - reach, hi = i + reach;
  // Unwrapped once on each side across the end of the sample order.
  const double a = turn_at[static_cast<std::size_t>(mod(lo))] - (lo < 0 ? total_turn : 0.0);
  const double b = turn_at[static_cast<std::size_t>(mod(hi))] + (hi >= n ? total_turn : 0.0);
  return std::abs(b - a);
}

void KeyFitter::features() {
  const auto N = static_cast<std::size_t>(n);
  auto add = [&](int i, KeyKind kind) { keys.emplace(i, kind); };

  for (int i = 0; i < n; ++i)
    if (peak[static_cast<std::size_t>(i)] && turned(i) >= KEY_TIP_TURN) add(i, KeyKind::tip);

  // Bends: tight coarse curvature that turns far enough, clear of corners by w on each side.
  std::vector<bool> bendy(N), flat(N);
  for (std::size_t i = 0; i < N; ++i) {
    bendy[i] = std::abs(kc[i]) > KEY_BEND_K;
    flat[i] = std::abs(kc[i]) < KEY_STRAIGHT_K;
  }
  for (const auto& [run, end] : stretches(bendy)) {
    if (!(turn_between(run, end) >= KEY_BEND_TURN)) continue;
    const long long len = mod(end - run) + 2 * w + 1;
    bool near_corner = false;
    for (long long m = 0; m < std::min<long long>(len, n) && !near_corner; ++m)
      near_corner = corner[static_cast<std::size_t>(mod(run - w + m))];
    if (near_corner) continue;
    add(run, KeyKind::bend);
    add(end, KeyKind::bend);
  }

  // Inflections: the middle of the gap between successive substantial curvature runs of
  // opposite sign.
  std::vector<int> s_c(N);
  for (std::size_t i = 0; i < N; ++i) s_c[i] = sign(kc[i]);
  int b0 = -1;
  for (int i = 0; i < n && b0 < 0; ++i)
    if (s_c[static_cast<std::size_t>(i)] != s_c[static_cast<std::size_t>(mod(i - 1))]) b0 = i;
  if (b0 >= 0) {
    struct SignRun {
      int start, end;
      double turning;
    };
    std::vector<SignRun> big;
    int cur = b0;
    for (int jj = 1; jj <= n; ++jj) {
      const int i = (b0 + jj) % n;
      if (jj == n ||
          s_c[static_cast<std::size_t>(i)] != s_c[static_cast<std::size_t>(mod(i - 1))]) {
        const int end = mod(i - 1);
        double sum = 0.0;
        for (int q = 0; q <= mod(end - cur); ++q) sum += kc[static_cast<std::size_t>(mod(cur + q))];
        const double turning = sum * ds;
        if (std::abs(turning) >= KEY_BEND_TURN) big.push_back({cur, end, turning});
        cur = i;
      }
    }
    if (big.size() > 1)
      for (std::size_t q = 0; q < big.size(); ++q) {
        const SignRun& r0 = big[q];
        const SignRun& r1 = big[(q + 1) % big.size()];
        if ((r0.turning > 0.0) == (r1.turning > 0.0)) continue;
        const int gap = mod(r1.start - r0.end);
        add(mod(r0.end + gap / 2), KeyKind::inflection);
      }
  }

  // Straight stretches: long runs of nearly zero coarse curvature; no key yet.
  lines.clear();
  for (const auto& [run, end] : stretches(flat))
    if ((mod(end - run) + 1) * ds >= KEY_STRAIGHT_LEN) lines.push_back({run, end});
}

}  // namespace vexel_svg::contour::detail
