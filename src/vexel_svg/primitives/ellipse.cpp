// Ellipses for the snapper: a direct least-squares conic fit that admits only ellipses
// (numerically stable form, on coordinates centred and scaled into [-1, 1]), and the exact
// ellipse as four cubic quarter arcs with a ring of points on the true curve for measuring.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace vexel_svg::primitives {

namespace {

// A solve whose matrix is singular to working precision has no trustworthy answer; LU alone
// would return one, so the rank is checked first.
template <class M, class B>
std::optional<B> solve(const M& a, const B& rhs) {
  Eigen::FullPivLU<M> lu(a);
  if (lu.rank() < a.rows()) return std::nullopt;
  B x = lu.solve(rhs);
  if (!x.allFinite()) return std::nullopt;
  return x;
}

}  // namespace

std::optional<Ellipse> _ellipse_fit(const std::vector<Point>& p) {
  if (p.empty()) return std::nullopt;
  const double n = static_cast<double>(p.size());
  double mx = 0.0, my = 0.0;
  for (const Point& q : p) {
    mx += q.x;
    my += q.y;
  }
  mx /= n;
  my /= n;
  double s = 0.0;
  for (const Point& q : p) s = std::max({s, std::abs(q.x - mx), std::abs(q.y - my)});
  s = std::max(s, 1e-9);
  Eigen::Matrix3d S1 = Eigen::Matrix3d::Zero(), S2 = Eigen::Matrix3d::Zero(),
                  S3 = Eigen::Matrix3d::Zero();
  for (const Point& q : p) {
    const double x = (q.x - mx) / s, y = (q.y - my) / s;
    const Eigen::Vector3d d1(x * x, x * y, y * y), d2(x, y, 1.0);
    S1 += d1 * d1.transpose();
    S2 += d1 * d2.transpose();
    S3 += d2 * d2.transpose();
  }
  const auto sol = solve<Eigen::Matrix3d, Eigen::Matrix3d>(S3, S2.transpose());
  if (!sol) return std::nullopt;
  const Eigen::Matrix3d T = -*sol;
  const Eigen::Matrix3d M0 = S1 + S2 * T;
  Eigen::Matrix3d M;
  M.row(0) = M0.row(2) / 2.0;
  M.row(1) = -M0.row(1);
  M.row(2) = M0.row(0) / 2.0;
  if (!M.allFinite()) return std::nullopt;
  Eigen::EigenSolver<Eigen::Matrix3d> es(M);
  if (es.info() != Eigen::Success) return std::nullopt;
  const Eigen::Matrix3d vec = es.eigenvectors().real();
  int col = -1;
  for (int j = 0; j < 3 && col < 0; ++j)
    if (4.0 * vec(0, j) * vec(2, j) - vec(1, j) * vec(1, j) > 0.0) col = j;
  if (col < 0) return std::nullopt;
  const Eigen::Vector3d abc = vec.col(col);
  const Eigen::Vector3d def = T * abc;
  const double A = abc(0), B = abc(1), C = abc(2), D = def(0), E = def(1), F = def(2);
  Eigen::Matrix2d Q;
  Q << A, B / 2.0, B / 2.0, C;
  const auto c = solve<Eigen::Matrix2d, Eigen::Vector2d>(2.0 * Q, Eigen::Vector2d(-D, -E));
  if (!c) return std::nullopt;
  const double fc = F + (D * (*c)(0) + E * (*c)(1)) / 2.0;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> se(Q);
  const Eigen::Vector2d lam = se.eigenvalues();
  const Eigen::Matrix2d ev = se.eigenvectors();
  if (lam(0) * -fc <= 0.0 || lam(1) * -fc <= 0.0) return std::nullopt;
  const double ax0 = std::sqrt(-fc / lam(0)), ax1 = std::sqrt(-fc / lam(1));
  const double phi = std::atan2(ev(1, 0), ev(0, 0));
  Ellipse e{mx + (*c)(0) * s, my + (*c)(1) * s, ax0 * s, ax1 * s, phi};
  if (!std::isfinite(e.cx) || !std::isfinite(e.cy) || !std::isfinite(e.a) ||
      !std::isfinite(e.b) || !std::isfinite(e.phi))
    return std::nullopt;
  return e;
}

Candidate _ellipse_shape(double cx, double cy, double a, double b, double phi) {
  const Point u{std::cos(phi), std::sin(phi)}, v{-std::sin(phi), std::cos(phi)}, c{cx, cy};
  const auto P = [&](double x, double y) { return (c + x * u) + y * v; };
  const Point anchors[4] = {{a, 0}, {0, b}, {-a, 0}, {0, -b}};
  const Point tang[4] = {{0, b}, {-a, 0}, {0, -b}, {a, 0}};
  Candidate out;
  out.sub.start = P(a, 0);
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const Point c1 = anchors[i] + KAPPA * tang[i], c2 = anchors[j] - KAPPA * tang[j];
    out.sub.segs.push_back(
        Segment::cubic(P(c1.x, c1.y), P(c2.x, c2.y), P(anchors[j].x, anchors[j].y)));
  }
  // Traced points are measured against the nearest ring point, not the curve, so the ring
  // must be dense: at 4 (a + b) points a circle's ring is pi/4 apart and the offsets along it
  // alone give a root-mean-square distance of about 0.23, over the bound at unit 1, so that no
  // circle could ever snap. Enough points to keep neighbours at most 0.25 apart (the ring
  // moves at most max(a, b) per radian), as on the rounded rectangles' dense outlines.
  const double most = std::ceil(2.0 * std::numbers::pi * std::max(a, b) / 0.25);
  const int N = static_cast<int>(std::max({64.0, std::floor(4.0 * (a + b)), most}));
  out.dense.reserve(static_cast<size_t>(N));
  for (int k = 0; k < N; ++k) {
    const double t = 2.0 * std::numbers::pi * k / N;
    out.dense.push_back((c + a * std::cos(t) * u) + b * std::sin(t) * v);
  }
  return out;
}

}  // namespace vexel_svg::primitives
