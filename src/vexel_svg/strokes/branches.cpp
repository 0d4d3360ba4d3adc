#include <cstdint>
#include <optional>
#include <vector>

#include "core/labeling.hpp"
#include "vexel_svg/strokes/strokes.hpp"

namespace vexel_svg::strokes {

namespace {

// One call's view of the skeleton: the neighbour rule, the nodes and their groups, and the
// pixels already taken into a branch.
class Walker {
 public:
  explicit Walker(const core::Mask& skel) : skel_(skel), h_(skel.height()), w_(skel.width()) {
    node_ = core::Mask(h_, w_);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (on(y, x)) node_(y, x) = nbrs({y, x}).size() != 2 ? 1 : 0;
    lab_ = core::label(node_, 8).labels;
    seen_ = core::Mask(h_, w_);
  }

  bool on(int y, int x) const {
    return y >= 0 && y < h_ && x >= 0 && x < w_ && skel_(y, x) != 0;
  }
  bool node(Pixel p) const { return node_(p[0], p[1]) != 0; }
  bool seen(Pixel p) const { return seen_(p[0], p[1]) != 0; }
  void see(Pixel p) { seen_(p[0], p[1]) = 1; }

  // Neighbours in N8 order; a diagonal one does not count when a skeleton pixel shares an
  // edge with both, so a staircase corner is no junction.
  std::vector<Pixel> nbrs(Pixel p) const {
    std::vector<Pixel> out;
    const int y = p[0], x = p[1];
    for (const auto& [dy, dx] : N8) {
      const int yy = y + dy, xx = x + dx;
      if (!on(yy, xx)) continue;
      if (dy != 0 && dx != 0 && (on(y, xx) || on(yy, x))) continue;
      out.push_back({yy, xx});
    }
    return out;
  }

  // Extends `path` until it reaches a node (included) or finds no unseen pixel to go on.
  Branch walk(Branch path) {
    for (;;) {
      const Pixel cur = path.back();
      std::optional<Pixel> nxt;
      for (const Pixel& q : nbrs(cur)) {
        if (path.size() > 1 && q == path[path.size() - 2]) continue;
        if (node(q)) {
          // On its second pixel a walk may not end in its own start node's group, or every
          // junction made of several node pixels would give spurious two-pixel branches.
          if (path.size() < 3 && node(path.front()) &&
              lab_(q[0], q[1]) == lab_(path.front()[0], path.front()[1]))
            continue;
          path.push_back(q);
          return path;
        }
        if (!seen(q)) {
          nxt = q;
          break;
        }
      }
      if (!nxt) return path;
      see(*nxt);
      path.push_back(*nxt);
    }
  }

  std::vector<Branch> run() {
    std::vector<Branch> out;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        if (!on(y, x) || !node({y, x})) continue;
        for (const Pixel& q : nbrs({y, x})) {
          if (node(q) || seen(q)) continue;
          see(q);
          out.push_back(walk({{y, x}, q}));
        }
      }
    // Rings without any node. One scan suffices: a ring takes all its pixels, so the next
    // leftover pixel in row-major order lies after the one the ring started at.
    for (int i = 0; i < h_ * w_; ++i) {
      const Pixel p{i / w_, i % w_};
      if (!on(p[0], p[1]) || node(p) || seen(p)) continue;
      see(p);
      Branch ring = walk({p});
      ring.push_back(p);
      out.push_back(std::move(ring));
    }
    return out;
  }

 private:
  const core::Mask& skel_;
  int h_, w_;
  core::Mask node_, seen_;
  core::Labels lab_;
};

}  // namespace

std::vector<Branch> branches(const core::Mask& skel) {
  if (skel.height() == 0 || skel.width() == 0) return {};
  return Walker(skel).run();
}

}  // namespace vexel_svg::strokes
