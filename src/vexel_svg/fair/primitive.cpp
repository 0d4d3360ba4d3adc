// Exact rounded boxes and ellipses for corner-free loops, and their outlines as cubic loops.
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

namespace vexel_svg::fair {

namespace {

// The largest size so far m taken on with x: a NaN error never passes a limit, so it stays.
inline void take_abs(double& m, double x) {
  const double a = std::abs(x);
  if (a > m || std::isnan(a)) m = a;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (const double x : v) take_abs(m, x);
  return m;
}

// Points of a loop measured on one thread; a longer loop's are shared out. The largest of the
// parts' sizes, NaN if any is one, is the size one pass in order finds.
constexpr std::size_t POINT_GRAIN = 65536;
// Loops of this many points try the box's corner radii side by side.
constexpr std::size_t RADII_SIDE_BY_SIDE = 32768;

// The signed distance of p from the rounded box, as _box_dist lists it. A side of zero adds
// the other's size, as the library's hypot gives it.
inline double box_dist_at(Point p, double a, double b, double rr) {
  const double dx = std::abs(p.x) - (a - rr);
  const double dy = std::abs(p.y) - (b - rr);
  const double mx = std::max(dx, 0.0), my = std::max(dy, 0.0);
  const double h = mx == 0.0 || my == 0.0 ? std::abs(mx) + std::abs(my) : std::hypot(mx, my);
  return h + std::min(std::max(dx, dy), 0.0) - rr;
}

// The corner-radius shares 0.08, 0.12, ..., 1.00 as evenly spaced values with the last one
// pinned to 1.0.
constexpr int RADII = 24;
double radius_share(int i) {
  if (i == RADII - 1) return 1.0;
  return i * ((1.0 - 0.08) / (RADII - 1)) + 0.08;
}

Point to_frame(const Frame& f, Point v_axis, Point p) {
  const Point d = p - f.c;
  return {d.x * f.u.x + d.y * f.u.y, d.x * v_axis.x + d.y * v_axis.y};
}

Point from_frame(const Frame& f, Point v_axis, Point q) {
  return f.c + q.x * f.u + q.y * v_axis;
}

}  // namespace

Frame _frame(std::span<const Point> P) {
  const Eigen::Index n = static_cast<Eigen::Index>(P.size());
  std::vector<double> xs, ys;
  xs.reserve(P.size());
  ys.reserve(P.size());
  for (const Point& p : P) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  Frame f;
  f.c = {core::mean(xs), core::mean(ys)};
  Eigen::MatrixX2d X(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) {
    X(i, 0) = xs[static_cast<std::size_t>(i)] - f.c.x;
    X(i, 1) = ys[static_cast<std::size_t>(i)] - f.c.y;
  }
  Eigen::JacobiSVD<Eigen::MatrixX2d> svd(X, Eigen::ComputeFullV);
  Point u{svd.matrixV()(0, 0), svd.matrixV()(1, 0)};
  // Either sign describes the same axis; a fixed one makes the outline's start repeatable.
  if (u.x < 0.0 || (u.x == 0.0 && u.y < 0.0)) u = {-u.x, -u.y};
  double ang = std::atan2(u.y, u.x) * (180.0 / std::numbers::pi);
  ang = ang - 90.0 * std::floor(ang / 90.0);  // floored modulo into [0, 90)
  if (ang >= 90.0) ang -= 90.0;
  if (std::min(ang, 90.0 - ang) <= AXIS_DEG)
    u = std::abs(u.x) >= std::abs(u.y) ? Point{1.0, 0.0} : Point{0.0, 1.0};
  f.u = u;
  return f;
}

std::vector<double> _box_dist(std::span<const Point> q, double a, double b, double rr) {
  std::vector<double> out;
  out.reserve(q.size());
  for (const Point& p : q) out.push_back(box_dist_at(p, a, b, rr));
  return out;
}

BoxFit _fit_box(std::span<const Point> q) {
  std::vector<double> ax, ay;
  ax.reserve(q.size());
  ay.reserve(q.size());
  for (const Point& p : q) {
    ax.push_back(std::abs(p.x));
    ay.push_back(std::abs(p.y));
  }
  BoxFit best;
  best.a = core::percentile(ax, 99.5);
  best.b = core::percentile(ay, 99.5);
  const double side = std::min(best.a, best.b);
  // Each radius's error is a pass of its own over the points, without a list of distances.
  std::array<double, RADII> err{};
  const auto try_radius = [&](int i) {
    double m = 0.0;
    const double rr = radius_share(i) * side;
    for (const Point& p : q) take_abs(m, box_dist_at(p, best.a, best.b, rr));
    err[static_cast<std::size_t>(i)] = m;
  };
  if (q.size() >= RADII_SIDE_BY_SIDE) {
    core::parallel_for(RADII, try_radius);
  } else {
    for (int i = 0; i < RADII; ++i) try_radius(i);
  }
  for (int i = 0; i < RADII; ++i) {
    const double e = err[static_cast<std::size_t>(i)];
    if (i == 0 || e < best.e) {
      best.rr = radius_share(i) * side;
      best.e = e;
    }
  }
  return best;
}

std::optional<EllipseFit> _fit_ellipse(std::span<const Point> q) {
  const Eigen::Index n = static_cast<Eigen::Index>(q.size());
  if (n == 0) return std::nullopt;
  Eigen::MatrixXd A(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Point& p = q[static_cast<std::size_t>(i)];
    A(i, 0) = p.x * p.x;
    A(i, 1) = p.y * p.y;
  }
  // Squares beyond the double range leave no ellipse to fit (and make the decomposition read
  // outside its singular values).
  if (!A.allFinite()) return std::nullopt;
  // Minimum-norm least squares; singular values below eps * max(N, 2) of the largest count as
  // zero.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() *
                   static_cast<double>(std::max<Eigen::Index>(n, 2)));
  const Eigen::Vector2d s = svd.solve(Eigen::VectorXd::Ones(n));
  if (!(s(0) > 0.0) || !(s(1) > 0.0)) return std::nullopt;
  EllipseFit fit;
  fit.a = 1.0 / std::sqrt(s(0));
  fit.b = 1.0 / std::sqrt(s(1));
  // The largest deviation, part by part side by side for a long loop.
  std::vector<double> part_most(std::max<std::size_t>(1, q.size() / POINT_GRAIN), 0.0);
  const std::size_t parts = part_most.size();
  core::parallel_for(static_cast<int>(parts), [&](int k) {
    const std::size_t lo = q.size() * static_cast<std::size_t>(k) / parts;
    const std::size_t hi = q.size() * (static_cast<std::size_t>(k) + 1) / parts;
    double& m = part_most[static_cast<std::size_t>(k)];
    for (std::size_t i = lo; i < hi; ++i) {
      const Point& p = q[i];
      const double r = std::hypot(p.x, p.y);
      const double t = std::atan2(p.y / fit.b, p.x / fit.a);
      const double re = std::hypot(fit.a * std::cos(t), fit.b * std::sin(t));
      take_abs(m, r - re);
    }
  });
  fit.e = max_abs(part_most);
  return fit;
}

CentredFrame _centred_frame(std::span<const Point> P) {
  CentredFrame cf;
  cf.f = _frame(P);
  cf.v = {-cf.f.u.y, cf.f.u.x};
  cf.q.reserve(P.size());
  for (const Point& p : P) cf.q.push_back(to_frame(cf.f, cf.v, p));
  if (cf.q.empty()) return cf;

  // Centre the frame on the points' bounding box.
  double x0 = cf.q[0].x, x1 = cf.q[0].x, y0 = cf.q[0].y, y1 = cf.q[0].y;
  for (const Point& p : cf.q) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const Point mid{(x1 + x0) / 2.0, (y1 + y0) / 2.0};
  for (Point& p : cf.q) p = p - mid;
  cf.f.c = cf.f.c + mid.x * cf.f.u + mid.y * cf.v;
  x0 -= mid.x, x1 -= mid.x, y0 -= mid.y, y1 -= mid.y;
  cf.size = std::min(x1 - x0, y1 - y0) / 2.0;
  return cf;
}

Subpath _from_frame(const Frame& f, const Subpath& loop) {
  const Point v{-f.u.y, f.u.x};
  Subpath out;
  out.start = from_frame(f, v, loop.start);
  out.segs.reserve(loop.segs.size());
  for (const Segment& s : loop.segs) {
    if (s.kind == 'L')
      out.segs.push_back(Segment::line(from_frame(f, v, s.p)));
    else
      out.segs.push_back(Segment::cubic(from_frame(f, v, s.c1), from_frame(f, v, s.c2),
                                        from_frame(f, v, s.p)));
  }
  return out;
}

std::optional<Subpath> primitive(std::span<const Point> P, double tol) {
  if (P.size() < 12) return std::nullopt;
  const CentredFrame cf = _centred_frame(P);
  const std::vector<Point>& q = cf.q;

  const BoxFit box = _fit_box(q);
  const auto ell = _fit_ellipse(q);
  const bool use_ellipse = ell && ell->e < box.e;  // equal errors keep the box
  const double err = use_ellipse ? ell->e : box.e;

  const double size = cf.size;
  const double limit = std::min(tol, PRIM_SHARE * size);
  if (!(size > 0.0) || !(err <= limit)) return std::nullopt;

  Subpath frame_loop;
  if (!use_ellipse) {
    double a = box.a, b = box.b, rr = box.rr;
    const double side = std::min(a, b);
    if (max_abs(_box_dist(q, a, b, side)) <= limit) rr = side;  // the capsule fits
    if (std::abs(a - b) <= limit && side - rr <= limit) {
      a = b = rr = (a + b) / 2.0;  // a circle
    } else if (side - rr <= limit) {
      rr = side;
    }
    frame_loop = _box_loop(a, b, rr);
  } else {
    double a = ell->a, b = ell->b;
    if (std::abs(a - b) <= limit) a = b = (a + b) / 2.0;
    frame_loop = _ellipse_loop(a, b);
  }
  return _from_frame(cf.f, frame_loop);
}

Subpath _box_loop(double a, double b, double rr) {
  const double k = KAPPA * rr;
  const double x = a - rr, y = b - rr;
  Subpath s;
  s.start = {-x, -b};
  auto L = [&](Point p) { s.segs.push_back(Segment::line(p)); };
  auto C = [&](Point c1, Point c2, Point p) { s.segs.push_back(Segment::cubic(c1, c2, p)); };
  if (x > 1e-9) L({x, -b});
  C({x + k, -b}, {a, -y - k}, {a, -y});
  if (y > 1e-9) L({a, y});
  C({a, y + k}, {x + k, b}, {x, b});
  if (x > 1e-9) L({-x, b});
  C({-x - k, b}, {-a, y + k}, {-a, y});
  if (y > 1e-9) L({-a, -y});
  C({-a, -y - k}, {-x - k, -b}, {-x, -b});
  return s;
}

Subpath _ellipse_loop(double a, double b) {
  const double ka = KAPPA * a, kb = KAPPA * b;
  Subpath s;
  s.start = {a, 0.0};
  s.segs = {Segment::cubic({a, kb}, {ka, b}, {0.0, b}),
            Segment::cubic({-ka, b}, {-a, kb}, {-a, 0.0}),
            Segment::cubic({-a, -kb}, {-ka, -b}, {0.0, -b}),
            Segment::cubic({ka, -b}, {a, -kb}, {a, 0.0})};
  return s;
}

}  // namespace vexel_svg::fair
