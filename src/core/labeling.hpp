#pragma once
// Connected components of a mask, numbered in raster order of each component's first pixel.
// Several cleanup passes walk components by number, so the numbering is part of the contract:
// label 1 is the component whose first pixel (smallest row, then smallest column) comes first
// in a row-by-row scan, label 2 the next, and so on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"

namespace core {

// A half-open bounding box: rows y0 .. y1-1, columns x0 .. x1-1. An absent label has the
// empty box {0, 0, 0, 0}.
struct Box {
  int y0 = 0, x0 = 0, y1 = 0, x1 = 0;
  bool empty() const { return y1 <= y0 || x1 <= x0; }
  int height() const { return y1 - y0; }
  int width() const { return x1 - x0; }
  friend bool operator==(const Box&, const Box&) = default;
};

struct Components {
  Labels labels;                // same h x w as the mask; 0 = background, 1..n components
  int n = 0;                    // number of components
  std::vector<int64_t> counts;  // n + 1 entries, indexed by label; counts[0] = background pixels
  std::vector<Box> boxes;       // n + 1 entries, indexed by label; boxes[0] is the empty box
};

// Labels the nonzero pixels of `mask` (single channel; any nonzero value counts as set).
// connectivity 4: neighbours share an edge (the cross structure); 8: they share an edge or a
// corner (the full 3 x 3 square). Any other value raises ValueError. A 1 x N or N x 1 mask
// labels a 1-D sequence (neighbours are the entries just before and after, no wrap-around).
// An empty (0 x 0) mask gives n = 0, counts {0}, boxes {empty}.
Components label(const Mask& mask, int connectivity = 8);

// Connected parts of equal value in a label image: the pixels whose value lies in
// 0 .. n_values-1, each joined to its neighbours (4 or 8, as in `label`) of the same value.
// Pixels of other values are background (label 0). `value` receives n + 1 entries, the value of
// every part (value[0] = -1). With by_value false the parts are numbered in raster order of
// their first pixel across all values; with by_value true all parts of value 0 come first, then
// those of value 1 and so on, each value's parts in raster order of their first pixel (the
// numbering of `label` on the value's own mask, shifted).
Components label_values(const Labels& lbl, int n_values, std::vector<int32_t>& value,
                        int connectivity = 8, bool by_value = false);

// The runs (maximal stretches of equal value along a row) of a raster with the connected part
// each belongs to: the building block of the labellings above, for callers that need the parts
// but not a full label image.
struct RunParts {
  struct Run {
    int32_t x0, x1;  // columns x0 .. x1-1
    int32_t v;       // the run's value
  };
  std::vector<Run> runs;           // row by row, left to right
  std::vector<int32_t> row_start;  // h + 1 entries: the runs of row y are row_start[y] .. [y+1]-1
  std::vector<int32_t> part;       // per run: its part 1..n, in raster order of first pixel
  int n = 0;
};
// The runs of the set pixels of `mask` (value 1), or of its unset pixels (value 0) when `set` is
// false, joined into parts with connectivity 4 or 8 (else ValueError).
RunParts mask_runs(const Mask& mask, bool set = true, int connectivity = 8);

// The runs of the pixels whose value lies in 0 .. n_values-1 (first channel), joined into parts
// of equal value as label_values joins them (same part numbers, by_value false), without
// painting a label image: for callers that only look at some of the parts. With `within`
// (a mask of the same size, else ValueError), pixels where it is 0 are background too.
// Connectivity 4 or 8 (else ValueError).
RunParts value_runs(const Labels& lbl, int n_values, int connectivity = 8,
                    const Mask* within = nullptr);

// For value_runs' parts: id[p] is part p's number when all parts of value 0 come first, then
// those of value 1 and so on, each value's in raster order (label_values' by_value numbering).
// n + 1 entries, id[0] = 0.
std::vector<int32_t> numbers_by_value(const RunParts& rp, int n_values);

// The runs of every part listed part by part, each part's in raster order, with the parts'
// values, pixel counts and half-open boxes (the numbering of `rp`, or id[p] for part p when
// `id` is given, a renumbering such as numbers_by_value's).
struct PartRuns {
  struct Span {
    int32_t y, x0, x1;  // row y, columns x0 .. x1-1
  };
  int n = 0;
  std::vector<std::size_t> start;  // n + 2 entries: part p's runs are runs[start[p] .. start[p+1])
  std::vector<Span> runs;
  std::vector<int64_t> counts;  // n + 1 entries; counts[0] = 0
  std::vector<Box> boxes;       // n + 1 entries; boxes[0] is empty
  std::vector<int32_t> value;   // n + 1 entries; value[0] = -1
};
PartRuns runs_by_part(const RunParts& rp, const std::vector<int32_t>* id = nullptr);

// Joins runs the caller found itself: rp.runs and rp.row_start filled as above (each row's runs
// left to right, runs of equal value in one row never touching), parts numbered into rp.part and
// rp.n as mask_runs numbers them. Connectivity 4 or 8 (else ValueError).
void link_runs(RunParts& rp, int connectivity = 8);

// The end of the run of equal values that starts at column x of a one-channel row of width w:
// the first column after x whose value differs from row[x], or w.
int run_end(const int32_t* row, int x, int w);

// Bounding boxes of the labels 1 .. max_label in `labels` (values outside 1 .. max_label are
// ignored). Returns max_label + 1 boxes indexed by label; boxes[0] and the boxes of labels that
// do not occur are empty. max_label < 0 raises ValueError.
std::vector<Box> find_objects(const Labels& labels, int max_label);

}  // namespace core
