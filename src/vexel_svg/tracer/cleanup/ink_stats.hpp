#pragma once
// Every ink's runs, pixel counts, colour sums and boxes from one scan of the label image
// (module-private to the cleanup passes and their tests).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// A stretch of one row: row y, columns x0 .. x1-1.
struct RowRun {
  int32_t y = 0, x0 = 0, x1 = 0;
  friend bool operator==(const RowRun&, const RowRun&) = default;
};

// The runs of equal labels of every ink 0 .. n-1 (other values left out), each ink's in raster
// order, from one scan of the label image in bands of rows side by side.
std::vector<std::vector<RowRun>> ink_runs(const core::Labels& lbl, int n);

// Per-ink statistics of a label image in one pass: pixel count, mean picture colour (double,
// (0, 0, 0) without pixels) and bounding box (empty: y1 <= y0) of every ink 0..n-1; other label
// values are not counted.
struct InkStats {
  std::vector<int64_t> cnt;
  std::vector<std::array<double, 3>> mean;
  std::vector<Box> box;
};
InkStats ink_stats(const core::Labels& lbl, const core::Image& rgb, int n);
// The same from the inks' runs (ink_runs of `lbl`, n = runs.size()), for a caller that needs
// the runs too. Every ink's sums run over its own pixels in raster order, so the inks are
// summed side by side.
InkStats ink_stats(const std::vector<std::vector<RowRun>>& runs, const core::Labels& lbl,
                   const core::Image& rgb);
// Per-ink pixel counts, channel sums (channels 0..2) and boxes of labels 0 .. n-1, found band by
// band side by side. Only when the channels 0..2 of every pixel of these inks are whole numbers
// in -2^24 .. 2^24 and there are fewer than 2^28 pixels: then every partial sum is a whole number
// below 2^53, exact in double, so these sums equal a raster-order double scan's. Pixels of other
// labels are not read. Otherwise (or for very many inks) returns nothing, and the caller scans.
struct InkSums {
  std::vector<int64_t> cnt;
  std::vector<std::array<int64_t, 3>> sum;
  std::vector<Box> box;
};
std::optional<InkSums> exact_ink_sums(const core::Labels& lbl, const core::Image& rgb, int n);

// Adds channels 0 .. 2 of the `len` pixels of a three-channel run to s as integers; false (s
// then half summed) when a value is not a whole number within -big .. big (or is a NaN). The
// check and the sums in one reading of the run.
bool add_whole_run3(const float* q, std::size_t len, float big, int64_t s[3]);

}  // namespace vexel_svg::tracer::cleanup_detail
