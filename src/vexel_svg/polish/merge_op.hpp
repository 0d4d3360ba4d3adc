#pragma once
// The editor's "merge": two or more objects joined into one outline. The largest of them keeps
// its identity and takes the joined outline; the others disappear. Nothing is stored: the page
// applies the answer and later saves it.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "vexel_svg/polish/reshape_op.hpp"

namespace vexel_svg::polish {

// The joined outline: the id that keeps it, its path data and segment count, the segment count
// of all merged objects before, the ids that disappear (request order), the number of separate
// parts and of holes, and its net area in square editor units (1 decimal).
struct MergeResult {
  std::string keep;
  std::string d;
  int anchors = 0;
  int before = 0;
  std::vector<std::string> gone;
  int pieces = 0;
  int holes = 0;
  double area = 0.0;
  core::Json to_json() const;  // {ok: true, merged: {keep, d, anchors, before, gone, pieces,
                               //  holes, area}}
};

}  // namespace vexel_svg::polish
