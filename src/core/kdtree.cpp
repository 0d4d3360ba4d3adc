/*
 * Answers nearest-point and radius queries on a fixed set of 2-D points through a nanoflann index.
 * The constructor checks the points, stores them and builds the index over that storage; queries
 * only read both. An empty set gets no index, and each search tests for that first. The batch
 * queries run the single nearest search once per point, in order.
 */
#include "core/kdtree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nanoflann.hpp>

#include "core/errors.hpp"

namespace core {

namespace {

struct Cloud {
  std::vector<Point> pts;
  std::size_t kdtree_get_point_count() const { return pts.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const {
    return dim == 0 ? pts[i].x : pts[i].y;
  }
  // Returning false makes nanoflann compute the bounding box from the points itself.
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const {
    return false;
  }
};

using Index = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>,
                                                  Cloud, 2, std::size_t>;

}  // namespace

// The index keeps a reference to cloud, so cloud is declared first and outlives it. Living on the
// heap, both keep their addresses when a KdTree is moved.
struct KdTree::Impl {
  Cloud cloud;
  std::unique_ptr<Index> index;
};

KdTree::KdTree(std::vector<Point> pts) : impl_(std::make_unique<Impl>()) {
  for (const Point& p : pts)
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      throw ValueError("k-d tree points must be finite");
  impl_->cloud.pts = std::move(pts);
  if (!impl_->cloud.pts.empty()) {
    impl_->index =
        std::make_unique<Index>(2, impl_->cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    impl_->index->buildIndex();
  }
}

KdTree::~KdTree() = default;
// A moved-from tree holds no Impl, so it may only be destroyed or assigned to.
KdTree::KdTree(KdTree&&) noexcept = default;
KdTree& KdTree::operator=(KdTree&&) noexcept = default;

std::size_t KdTree::size() const { return impl_->cloud.pts.size(); }
const std::vector<Point>& KdTree::points() const { return impl_->cloud.pts; }

KdTree::Nearest KdTree::nearest(Point q) const {
  Nearest out;
  out.dist = std::numeric_limits<double>::infinity();
  if (!impl_->index) return out;
  if (std::isnan(q.x) || std::isnan(q.y)) throw ValueError("k-d tree query must not be NaN");
  const double qp[2] = {q.x, q.y};
  std::size_t idx = 0;
  double d2 = 0.0;
  nanoflann::KNNResultSet<double, std::size_t> rs(1);
  rs.init(&idx, &d2);
  impl_->index->findNeighbors(rs, qp, nanoflann::SearchParams());
  out.index = static_cast<long>(idx);
  // The index measures squared distance: from (0, 0) to (3, 4) d2 is 25 and dist becomes 5.
  out.dist = std::sqrt(d2);
  return out;
}

std::vector<double> KdTree::nearest_dist(const std::vector<Point>& qs) const {
  std::vector<double> out;
  out.reserve(qs.size());
  for (const Point& q : qs) out.push_back(nearest(q).dist);
  return out;
}

std::vector<KdTree::Nearest> KdTree::query(const std::vector<Point>& qs) const {
  std::vector<Nearest> out;
  out.reserve(qs.size());
  for (const Point& q : qs) out.push_back(nearest(q));
  return out;
}

std::vector<std::size_t> KdTree::within(Point q, double r) const {
  std::vector<std::size_t> out;
  // Written as a negation so that a NaN radius also gives an empty result, as a negative one does.
  if (!impl_->index || !(r >= 0.0)) return out;
  if (std::isnan(q.x) || std::isnan(q.y)) throw ValueError("k-d tree query must not be NaN");
  const double r2 = r * r;
  const double qp[2] = {q.x, q.y};
  std::vector<std::pair<std::size_t, double>> matches;
  // The search keeps distances strictly below its radius; widen by one step and filter, so
  // points at exactly distance r are included.
  impl_->index->radiusSearch(qp, std::nextafter(r2, std::numeric_limits<double>::infinity()),
                             matches, nanoflann::SearchParams());
  for (const auto& [i, d2] : matches) {
    const double dx = impl_->cloud.pts[i].x - q.x, dy = impl_->cloud.pts[i].y - q.y;
    if (dx * dx + dy * dy <= r2) out.push_back(i);
  }
  // Matches do not arrive in index order, so sorting gives the ascending order callers are
  // promised.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace core
