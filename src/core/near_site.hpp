#pragma once
// The nearest site of one pixel, looked for only nearby: for passes that need the nearest site
// of a few pixels lying close to the sites, where a whole distance transform does more work.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"

namespace core {

// Looks for the nearest nonzero pixel of a mask among the pixels whose squared distance is at
// most `reach2`, by the rule of edt_nearest_set (smallest squared distance, then smallest
// column, then smallest row): within the reach it finds the pixel edt_nearest_set gives.
class NearSite {
 public:
  // Given the width of the masks searched, the pixels whose whole reach lies inside the mask
  // are searched through flat offsets, without a bounds check per offset.
  explicit NearSite(int reach2, int width = 0);

  // The flat index y * width + x of the nearest nonzero pixel of `sites` (single channel) to
  // the pixel (y, x), or -1 when no nonzero pixel lies within the reach.
  int32_t find(const Mask& sites, int y, int x) const;

 private:
  struct Step {
    int dy, dx;
  };
  std::vector<Step> steps_;    // every offset within the reach, in the order of the rule
  int r_ = 0;                  // the largest |dy| and |dx| of a step
  int width_ = 0;              // the width `flat_` is for (0: none)
  std::vector<int32_t> flat_;  // the steps as flat offsets dy * width_ + dx
};

}  // namespace core
