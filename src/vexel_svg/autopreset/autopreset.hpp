#pragma once
// Choosing between the "icon" and "illustration" presets from the picture itself.
//
// One number decides: the soft share, measured on a small, median-filtered, 32-colour version
// of the picture flattened on white, is the share of soft colour steps (CIE76 distance above 4
// and below 20) among all clear steps (above 4) between 4-adjacent pixels. Flat artwork has
// hard steps only; shaded artwork has many soft ones.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/grid.hpp"

namespace vexel_svg::autopreset {

// Smallest soft share that makes the answer "illustration".
inline constexpr double SOFT_SHARE = 0.385;
// The measured thumbnail fits in a square of this many pixels.
inline constexpr int SIDE = 640;

// "illustration" when the soft share of the picture at `src` is at least SOFT_SHARE, else
// "icon". Any failure (missing file, not a picture, out of memory, ...) answers "icon" silently.
std::string choose(const std::filesystem::path& src);

// The soft share of the picture at `src`, 0..1 (0 when no step exceeds 4). The stored pixel grid
// is measured (no EXIF orientation). Errors of loading pass to the caller.
double soft_share(const std::filesystem::path& src);

namespace detail {
// Size (width, height) of the thumbnail of a w x h picture: unchanged when both sides are at
// most SIDE; otherwise the longer side becomes SIDE and the shorter the floor or ceiling of its
// proportional length, whichever keeps the aspect ratio nearer (the floor on a tie), at least 1.
std::pair<int, int> thumbnail_size(int w, int h);

// The soft share of a palette-index image (h x w) whose indices name the colours of `lab`.
double soft_share_of(const core::Grid<std::uint8_t>& idx,
                     const std::vector<std::array<double, 3>>& lab);

// Median cut of an 8-bit RGB picture (h x w x 3) to at most `colours` colours, without
// dithering: returns the index image and the palette (mean colour of each box, rounded).
std::pair<core::Grid<std::uint8_t>, std::vector<std::array<std::uint8_t, 3>>> median_cut(
    const core::Grid<std::uint8_t>& rgb, int colours);
}  // namespace detail

}  // namespace vexel_svg::autopreset
