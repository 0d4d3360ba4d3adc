#pragma once
// A 2-D k-d tree over points for nearest-neighbour and radius queries.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/geometry.hpp"

namespace core {

class KdTree {
 public:
  // Builds the tree over a copy of `pts`. An empty set is allowed (every query then finds
  // nothing). NaN or infinite coordinates raise ValueError.
  explicit KdTree(std::vector<Point> pts);
  ~KdTree();
  KdTree(KdTree&&) noexcept;
  KdTree& operator=(KdTree&&) noexcept;
  KdTree(const KdTree&) = delete;
  KdTree& operator=(const KdTree&) = delete;

  std::size_t size() const;
  const std::vector<Point>& points() const;

  struct Nearest {
    double dist = 0.0;  // Euclidean distance sqrt(dx^2 + dy^2); +inf in an empty tree
    long index = -1;    // index into points(); -1 in an empty tree
  };
  // The nearest tree point to q. Among equally near points one of them is returned; which one
  // depends only on the tree's points (repeated queries give the same answer).
  Nearest nearest(Point q) const;
  // Distances from every query point to its nearest tree point, in query order.
  std::vector<double> nearest_dist(const std::vector<Point>& qs) const;
  // Distances and indices for every query point.
  std::vector<Nearest> query(const std::vector<Point>& qs) const;
  // Indices of all tree points within distance r of q (distance <= r), ascending.
  std::vector<std::size_t> within(Point q, double r) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace core
