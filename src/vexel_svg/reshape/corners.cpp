// Corners of an evenly resampled closed loop: samples where chords of a fixed arc length on
// either side meet at a sharp angle, the sharpest first, weaker ones near a corner suppressed.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape {

namespace {

// The chord window w of a loop of n samples (only w mod n matters for the indices), and
// whether a suppression window of 4w + 1 samples covers the whole loop.
struct Window {
  long long w;
  bool whole;
};

Window window_of(long long n, double ds, double reach) {
  const double wd = std::max(2.0, core::rhe(reach / ds));
  return {static_cast<long long>(std::fmod(wd, static_cast<double>(n))),
          4.0 * wd + 1.0 >= static_cast<double>(n)};
}

// Samples of a loop whose turns are worked out on one thread; a longer loop's are shared out.
constexpr std::size_t TURN_GRAIN = 16384;

// The turn at every sample, in degrees: each from its own two chords, wherever it is worked out.
std::vector<double> turns(const Polyline& P, long long w) {
  const long long n = static_cast<long long>(P.size());
  std::vector<double> turn(static_cast<std::size_t>(n));
  core::parallel_ranges(P.size(), TURN_GRAIN, [&](std::size_t lo, std::size_t hi) {
    for (long long i = static_cast<long long>(lo); i < static_cast<long long>(hi); ++i) {
      const Point& p = P[static_cast<std::size_t>(i)];
      const Point a = p - P[static_cast<std::size_t>(core::pmod(i - w, n))];
      const Point b = P[static_cast<std::size_t>(core::pmod(i + w, n))] - p;
      turn[static_cast<std::size_t>(i)] =
          std::abs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y)) *
          (180.0 / std::numbers::pi);
    }
  });
  return turn;
}

// Whether a corner lies within 2w samples of sample i, round the loop.
bool near_taken(const std::vector<char>& taken, long long i, long long w, long long n) {
  if (i - 2 * w >= 0 && i + 2 * w < n) {
    const char* t = taken.data() + (i - 2 * w);
    return std::any_of(t, t + 4 * w + 1, [](char c) { return c != 0; });
  }
  for (long long k = i - 2 * w; k <= i + 2 * w; ++k)
    if (taken[static_cast<std::size_t>(core::pmod(k, n))] != 0) return true;
  return false;
}

// Every sample visited by decreasing turn (stable for equal turns) down to deg.
std::vector<int> corners_of_turns(const std::vector<double>& turn, long long w, bool whole,
                                  double deg) {
  const long long n = static_cast<long long>(turn.size());
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return turn[static_cast<std::size_t>(x)] > turn[static_cast<std::size_t>(y)];
  });
  std::vector<char> taken(static_cast<std::size_t>(n), 0);
  std::vector<int> out;
  for (const int i : order) {
    if (turn[static_cast<std::size_t>(i)] < deg) break;
    const bool near = whole ? !out.empty() : near_taken(taken, i, w, n);
    if (near) continue;
    taken[static_cast<std::size_t>(i)] = 1;
    out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Groups of candidates this many at least go to one thread.
constexpr std::size_t GROUP_GRAIN = 2048;
// A group of this many candidates or more is put in order in parts side by side.
constexpr std::size_t BIG_GROUP = 65536;
constexpr std::size_t ORDER_PARTS = 16;

// The members put in order by `before`, a strict order with no ties: the one order there is,
// however they are split. A big group's parts are sorted side by side and merged pairwise.
template <class Before>
void put_in_order(std::vector<int>& members, const Before& before) {
  if (members.size() < BIG_GROUP) {
    std::sort(members.begin(), members.end(), before);
    return;
  }
  const auto at = [&](std::size_t k) {
    return members.begin() + static_cast<std::ptrdiff_t>(members.size() * k / ORDER_PARTS);
  };
  core::parallel_for(static_cast<int>(ORDER_PARTS), [&](int k) {
    std::sort(at(static_cast<std::size_t>(k)), at(static_cast<std::size_t>(k) + 1), before);
  });
  for (std::size_t width = 1; width < ORDER_PARTS; width *= 2)
    for (std::size_t k = 0; k + width < ORDER_PARTS; k += 2 * width)
      std::inplace_merge(at(k), at(k + width), at(std::min(k + 2 * width, ORDER_PARTS)), before);
}

}  // namespace

namespace detail {

std::vector<int> corners_sorted(const Polyline& P, double ds, double deg, double reach) {
  const long long n = static_cast<long long>(P.size());
  if (n == 0 || !(ds > 0.0)) return {};
  const Window win = window_of(n, ds, reach);
  return corners_of_turns(turns(P, win.w), win.w, win.whole, deg);
}

}  // namespace detail

std::vector<int> _corners(const Polyline& P, double ds, double deg, double reach) {
  const long long n = static_cast<long long>(P.size());
  if (n == 0 || !(ds > 0.0)) return {};
  const Window win = window_of(n, ds, reach);
  const long long w = win.w;
  const std::vector<double> turn = turns(P, w);
  // The candidates, the samples that turn by deg or more, in index order. A turn that is no
  // number has no place in the order by turn: such a loop takes the plain visit, as does one
  // whose every sample lies in the first corner's window.
  std::vector<int> cand;
  for (long long i = 0; i < n; ++i) {
    const double t = turn[static_cast<std::size_t>(i)];
    if (std::isnan(t)) return corners_of_turns(turn, w, win.whole, deg);
    if (t >= deg) cand.push_back(static_cast<int>(i));
  }
  if (win.whole) return corners_of_turns(turn, w, win.whole, deg);
  if (cand.empty()) return {};
  // Candidates more than 2w samples apart round the loop never suppress each other: the visit
  // by decreasing turn settles each group of candidates closer together on its own, so the
  // groups are visited side by side. The groups begin after a wide gap; with none, all the
  // candidates form one group.
  const std::size_t c = cand.size();
  const auto gap_before = [&](std::size_t k) {
    return k == 0 ? cand[0] + n - cand[c - 1] : static_cast<long long>(cand[k] - cand[k - 1]);
  };
  std::size_t first = 0;
  while (first < c && gap_before(first) <= 2 * w) ++first;
  std::vector<int> ring;  // the candidates from the first group's start round the loop
  std::vector<std::size_t> group_at;
  if (first == c) {
    ring = cand;
    group_at = {0};
  } else {
    ring.reserve(c);
    for (std::size_t t = 0; t < c; ++t) {
      const std::size_t k = (first + t) % c;
      if (gap_before(k) > 2 * w) group_at.push_back(t);
      ring.push_back(cand[k]);
    }
  }
  group_at.push_back(c);
  std::vector<char> taken(static_cast<std::size_t>(n), 0);
  // Within a group, by decreasing turn and then by index: the order of a stable visit of the
  // samples in index order (a group across the loop's start holds its highest indices first).
  const auto by_turn = [&](int x, int y) {
    const double tx = turn[static_cast<std::size_t>(x)], ty = turn[static_cast<std::size_t>(y)];
    return tx > ty || (tx == ty && x < y);
  };
  core::parallel_ranges(group_at.size() - 1, GROUP_GRAIN, [&](std::size_t lo, std::size_t hi) {
    std::vector<int> members;
    for (std::size_t g = lo; g < hi; ++g) {
      members.assign(ring.begin() + static_cast<std::ptrdiff_t>(group_at[g]),
                     ring.begin() + static_cast<std::ptrdiff_t>(group_at[g + 1]));
      put_in_order(members, by_turn);
      // Samples other groups take lie more than 2w away: none of them is read here.
      for (const int i : members)
        if (!near_taken(taken, i, w, n)) taken[static_cast<std::size_t>(i)] = 1;
    }
  });
  std::vector<int> out;
  for (const int i : cand)
    if (taken[static_cast<std::size_t>(i)] != 0) out.push_back(i);
  return out;
}

}  // namespace vexel_svg::reshape
