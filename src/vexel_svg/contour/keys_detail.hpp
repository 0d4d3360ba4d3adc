#pragma once
// The per-call state of one key-point fit and its stages, and the one-span cubic fit they share.
// Internal to the contour module (tests use it to drive single stages); callers use keys.hpp.
//
// Sample indices are cyclic: `mod(i)` gives the non-negative remainder for any integer. A span
// (i, j) runs from key sample i forward to key sample j (i < j <= i + n, positions not
// reduced) and holds the samples i .. j, each taken mod n, both keys included.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/contour/keys.hpp"

namespace vexel_svg::contour::detail {

// A run of samples s0 .. s1 forward (s1 < s0 when it passes sample n - 1).
using Run = std::pair<int, int>;

// What a key marks, strongest first: where two keys merge, the stronger kind wins.
enum class KeyKind { corner, line, bend, tip, inflection };
// The kind's word in the statistics and the debug marks ("corner", "line", "bend", "tip",
// "inflection").
const char* key_word(KeyKind kind);

// A Gaussian smoothing of each column of the closed loop `P`, standard deviation `s` samples,
// periodic (the kernel folds modulo n when it is wider than the loop).
core::Polyline smooth_closed(const core::Polyline& P, double s);

// `flags` grown by `m` samples on each side along the sample order, without wrap-around (a
// binary dilation with the three-sample structure repeated m times; outside counts as false).
std::vector<bool> grow_along(const std::vector<bool>& flags, long long m);

class KeyFitter {
 public:
  KeyFitter(core::Polyline samples, double ds, double tol, double sigma, double corner_deg,
            KeyDiagnostics* diag);

  // The stages, in the order the fit runs them.
  void profile();          // curvature, smoothing, turning, corners, peaks
  void features();         // tips, bends, inflections, straight stretches
  void line_runs();        // joined and tested runs, snapped ends, line keys
  void merge_keys();       // ascending anchors, close keys merged by kind
  void prune_keys();       // removable keys bridged by one cubic dropped
  core::Subpath assemble();  // records the keys, fits every span

  // Parts of the stages: the corners from `turn` (sets `corner`, starts `keys`), the peaks
  // from `ak` and `reach`, and the straight stretches of `lines` joined across short gaps.
  void select_corners();
  void find_peaks();
  std::vector<Run> join_runs() const;

  // Local functions shared by the stages.
  int mod(long long i) const;
  std::pair<std::vector<double>, core::Polyline> curvature(double sig) const;
  double turn_between(long long a, long long b) const;
  double turned(int i) const;
  std::pair<core::Point, double> run_line(int s0, int s1) const;
  bool ends_in_bends(int s0, int s1) const;
  int to_corner(int i, bool back, int s0, int s1) const;
  core::Point side_tangent(int i, bool forward) const;
  core::Point t_out(int i) const;
  core::Point t_in(int i) const;
  std::pair<double, double> span_fit(long long i, long long j) const;
  void piece(long long i, long long j, int depth = 0);

  // Resampled loop and arguments.
  core::Polyline P;
  int n = 0;
  double ds = 0.0, step = 0.5, tol = 0.0, sigma = 0.0, corner_deg = 55.0;
  KeyDiagnostics* diag = nullptr;

  // Profile.
  std::vector<double> k, kc, ak, turn_at;
  core::Polyline tang, Ps;
  double total_turn = 0.0;
  long long w = 2, reach = 2;  // windows in samples (wide: a tiny spacing makes them huge)
  std::vector<double> turn;  // chord turning, degrees
  std::vector<bool> corner, peak;

  // Keys and runs.
  std::map<int, KeyKind> keys;
  std::vector<Run> lines;
  std::map<int, int> line_start;
  std::set<int> line_end;
  std::vector<int> merged;
  std::vector<core::Segment> segs;

 private:
  // Samples of span (i, j) for a fit: the smoothed loop inside, the key samples at both ends.
  core::Polyline span_points(const std::vector<int>& idx) const;
  // Unwrapped tangent angles along `idx`.
  std::vector<double> span_angles(const std::vector<int>& idx) const;
  std::vector<int> span_indices(long long i, long long j) const;
  void mark(core::Point p, const std::string& word);
};

}  // namespace vexel_svg::contour::detail

namespace vexel_svg::contour {

// One cubic through the first and last of `pts` (m >= 2) whose handles leave along `t0` and
// (seen from the end) `t1`: handle lengths by least squares, alternated `iters` (>= 1) times
// with Newton correction of the samples' parameters. Handles outside [0.001, 2] x chord (or an
// unsolvable system) reset both to chord / 3. `err`: each sample's distance to the curve at its
// final parameter.
struct SchneiderFit {
  core::Bez b;
  std::vector<double> err;
};
SchneiderFit _schneider(const core::Polyline& pts, core::Point t0, core::Point t1, int iters = 4);

}  // namespace vexel_svg::contour
