#pragma once
// The key-point fitter: one closed outline becomes one closed Subpath whose anchors (keys) sit
// on the outline's corners, the ends of its straight runs, its bends, tips and inflections,
// with one straight segment or one or more cubics between neighbouring keys.
//
// Frame: x right, y down; lengths of the fitter are in fitter pixels, angles in radians,
// curvatures in 1/pixel. The fitter is pure computation: it keeps no state between calls, may
// run on any thread, and raises nothing of its own (the callers judge the result).
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/contour/trace.hpp"

namespace vexel_svg::contour {

// Tuning values of the fitter (never validated).
inline constexpr double KEY_PROMINENCE = 1.6;   // peak |k| over the smallest |k| on each side
inline constexpr double KEY_REACH = 8.0;        // px: sets the tip and peak window
inline constexpr double KEY_MIN_K = 1.0 / 60.0; // 1/px: least |k| of a curvature peak
inline constexpr double KEY_STRAIGHT_K = 0.0025;  // 1/px: flat below this coarse |k|
inline constexpr double KEY_STRAIGHT_LEN = 10.0;  // px: shortest straight stretch
inline constexpr double KEY_MAX_TURN = 100.0 * std::numbers::pi / 180.0;  // per fitted span
inline constexpr double KEY_MERGE = 2.0;        // px of arc: closer keys merge
inline constexpr double KEY_SNAP = 4.0;         // px: least reach of run-end snapping
inline constexpr double KEY_LINE_DEV = 0.35;    // px: largest deviation of a line run
inline constexpr double KEY_LINE_GAP = 4.0;     // px: largest gap between joined runs
inline constexpr double KEY_LINE_ANGLE = 2.0 * std::numbers::pi / 180.0;
inline constexpr double KEY_BEND_K = 0.02;      // 1/px: bendy above this coarse |k|
inline constexpr double KEY_REL_TOL = 0.0;      // allowance per px of length
inline constexpr double KEY_TIP_TURN = 35.0 * std::numbers::pi / 180.0;
inline constexpr double KEY_BEND_TURN = 12.0 * std::numbers::pi / 180.0;
inline constexpr double KEY_COARSE = 2.5;       // factor on sigma: coarse curvature, snapping
inline constexpr double KEY_MOVED = 1.0;        // factor on tol: smoothed samples put back
inline constexpr bool KEY_FIT_SMOOTH = true;    // span fits take inner samples from the smoothed loop
inline constexpr bool KEY_RAW = false;          // default of KeyDiagnostics::raw

// One diagnostic mark: a point and a word (a key kind, "?", "turn" or "split").
struct KeyMark {
  double x = 0.0, y = 0.0;
  std::string word;
  friend bool operator==(const KeyMark&, const KeyMark&) = default;
};

// Optional diagnostics of a fit, owned by the caller and passed by pointer (no global state).
// `stats`, when set, gains one count per final key under its kind word ("?" for a key without
// a kind) and "curves", one per accepted cubic. `debug`, when set, gains one mark per final key
// and one per span split, each point shifted by `offset`. Nothing is ever cleared. `raw` makes
// the fitter return the resampled samples as a polygon. A record shared by several threads
// must be serialised by its owner.
struct KeyDiagnostics {
  std::optional<std::map<std::string, long long>> stats;
  std::optional<std::vector<KeyMark>> debug;
  core::Point offset{0.0, 0.0};
  bool raw = KEY_RAW;
};

// The fitter in pixels. `P`: closed loop (first point not repeated), px; `tol`: distance
// tolerance; `sigma`: smoothing width along the outline; `corner_deg`: least chord turning of a
// corner, degrees; `arc_tol` > 0 enables the circle shortcut (largest radial deviation).
// Returns a keys result (start on the lowest key sample, last segment ending exactly on the
// start), a circle result (start at the fitted circle's point of largest x, four cubics in the
// loop's own turning sense) or, with `diag->raw`, the polygon of the samples (start sample 0,
// one "L" per further sample, closing edge implied). A loop shorter than 1e-9 px (or with
// non-finite points) has no shape: the result has no segments. Otherwise at least one.
core::Subpath fit_loop_keys_px(const core::Polyline& P, double tol, double sigma,
                               double corner_deg = 55.0, double arc_tol = 0.0,
                               KeyDiagnostics* diag = nullptr);

// The fitter in the caller's unit: `unit` is the length of one fitter pixel in that unit. The
// loop, `tol`, `sigma` and `arc_tol` are divided by `unit`, fitted in pixels and every point of
// the result multiplied back; the marks this call adds to `diag->debug` are scaled about
// `diag->offset` likewise. Matches the `KeyFitter` slot of the outline tracer.
core::Subpath fit_loop_keys(const core::Polyline& P, double tol, double sigma,
                            double corner_deg = 55.0, double arc_tol = 0.0, double unit = 1.0);
// The same fit reporting into `diag` (may be null).
core::Subpath fit_loop_keys_diag(const core::Polyline& P, double tol, double sigma,
                                 double corner_deg, double arc_tol, double unit,
                                 KeyDiagnostics* diag);
// The outline tracer's slot filled with `fit_loop_keys_diag` reporting into `diag` (which must
// outlive the returned callable; null: no diagnostics).
KeyFitter key_fitter(KeyDiagnostics* diag = nullptr);

// The closed loop `P` (closing edge included) resampled at equal arc-length spacing: n =
// max(min_n, rhe(L / step)) samples at positions k * L / n, sample 0 exactly P[0]; returns
// the samples and the spacing L / n. An empty `P` gives min_n copies of the origin and
// spacing 0.
std::pair<core::Polyline, double> _resample_closed(const core::Polyline& P, double step,
                                                   int min_n = 12);

}  // namespace vexel_svg::contour
