#pragma once
// Module-private: the vote of one ink pair in shading smoothing, open to the tests that check it
// against a blur of the whole window; callers use shading.hpp.
#include "vexel_svg/tracer/cleanup/shading.hpp"

namespace vexel_svg::tracer {

// The vote of one pair inside smooth_shading: every pixel of `where` (a subset of mi | mj; the
// three masks cover the window `at` of `lbl`) is written ink i where the Gaussian blur
// (standard deviation `sigma`, nearest border) of mi over the window is at least that of mj,
// ink j elsewhere. Other pixels are left as they are. The rows go in bands of about
// `band_cells` pixels side by side (kVoteBandCells: the vote's own choice).
// With `reach` >= 0 the vote visits only the pixels within m = max(reach, r) rows and columns
// (r = gaussian_radius(sigma)) of both the box of mi's pixels and that of mj's: the blur decides
// no pixel farther away, and such a pixel of `where` must already hold its own ink in `lbl` (as
// every pixel does before a pair's first vote, and after it wherever that vote did not reach).
inline constexpr long long kVoteBandCells = 0;
inline constexpr int kVoteWholeWindow = -1;
void _shading_vote(core::Labels& lbl, const core::Box& at, const core::Mask& where,
                   const core::Mask& mi, const core::Mask& mj, double sigma, int i, int j,
                   long long band_cells = kVoteBandCells, int reach = kVoteWholeWindow);

}  // namespace vexel_svg::tracer
