#pragma once
// Disjoint sets over the numbers 0 .. n-1: union-find with path halving.
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace core {

// Root of i's set in the forest `parent` (parent[r] == r marks a root), halving the path on the
// way: every entry at which the walk stops is pointed at its former grandparent, so later walks
// are short. For a caller that keeps the forest in an array of its own (the run labelling turns
// it into part numbers in place); everyone else uses DisjointSets.
template <class I>
I find_root(std::vector<I>& parent, I i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

class DisjointSets {
 public:
  // n sets, each holding its own number.
  explicit DisjointSets(std::size_t n = 0) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), int32_t{0});
  }
  // A new set holding only the next number; returns that number.
  int32_t add() {
    const auto i = static_cast<int32_t>(parent_.size());
    parent_.push_back(i);
    return i;
  }
  std::size_t size() const { return parent_.size(); }

  // The representative of i's set: the same number for every member until a join.
  int32_t find(int32_t i) { return find_root(parent_, i); }
  // Puts the set of root `child` under root `root` (both must be roots, and differ).
  void link(int32_t child, int32_t root) { parent_[child] = root; }
  // Joins the sets of a and b under a's representative; false when they were one set already.
  bool join_into(int32_t a, int32_t b) {
    const int32_t ra = find(a), rb = find(b);
    if (ra == rb) return false;
    link(rb, ra);
    return true;
  }
  // Joins the sets of a and b under the smaller of their two representatives, so that each
  // set's representative is its smallest member when every join goes this way.
  bool join_lower(int32_t a, int32_t b) {
    const int32_t ra = find(a), rb = find(b);
    if (ra == rb) return false;
    if (ra < rb) link(rb, ra);
    else link(ra, rb);
    return true;
  }

 private:
  std::vector<int32_t> parent_;
};

}  // namespace core
