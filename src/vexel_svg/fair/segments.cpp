// The fairing's working form of an outline, its samples and tangents.
#include <cmath>

#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

namespace vexel_svg::fair {

namespace {

// t = k/16 for k = 1 .. 16 (the samples after a cubic's start) and for k = 0 .. 16.
constexpr auto AFTER_START = [] {
  std::array<double, SAMPLES> t{};
  for (int k = 1; k <= SAMPLES; ++k) t[k - 1] = static_cast<double>(k) / SAMPLES;
  return t;
}();
constexpr auto WITH_START = [] {
  std::array<double, SAMPLES + 1> t{};
  for (int k = 0; k <= SAMPLES; ++k) t[k] = static_cast<double>(k) / SAMPLES;
  return t;
}();

}  // namespace

// Each result carries its own start point. Curves are kept even when their ends coincide, since a
// loop may start and end at one point. Lines of at most 1e-9 are dropped, so the result can be
// shorter than `segs`, or empty.
std::vector<FairSegment> _segments(Point start, const std::vector<Segment>& segs) {
  std::vector<FairSegment> out;
  out.reserve(segs.size());
  Point cur = start;
  for (const Segment& s : segs) {
    if (s.kind == 'C') {
      out.push_back(FairSegment::cubic(cur, s.c1, s.c2, s.p));
      cur = s.p;
    } else {
      const Point q = s.p;
      const Point d = q - cur;
      if (std::hypot(d.x, d.y) > 1e-9) out.push_back(FairSegment::line(cur, q));
      cur = q;  // a dropped line still moves the current point
    }
  }
  return out;
}

// When a cubic's handle gives no direction, the control point beyond it is tried instead. If that
// fails too the tangent stays empty, so a caller must test both before using them.
Tangents _tangents(const FairSegment& seg) {
  const auto& p = seg.pts;
  if (seg.kind == 'L') {
    const auto u = _unit(p[1] - p[0]);
    return {u, u};
  }
  auto a = _unit(p[1] - p[0]);
  if (!a) a = _unit(p[2] - p[0]);
  auto b = _unit(p[3] - p[2]);
  if (!b) b = _unit(p[3] - p[1]);
  return {a, b};
}

core::Polyline _sample(Piece piece) {
  core::Polyline rows;
  if (piece.empty()) return rows;
  std::size_t n = 1;
  for (const FairSegment& s : piece) n += s.kind == 'L' ? 1 : SAMPLES;
  rows.reserve(n);
  // Only the first start is stored. AFTER_START leaves out t = 0, so a joint between two segments
  // appears once: a line followed by a cubic gives 1 + 1 + 16 = 18 points.
  rows.push_back(piece.front().start());
  for (const FairSegment& s : piece) {
    if (s.kind == 'L') {
      rows.push_back(s.pts[1]);
    } else {
      const auto B = core::bez(s.pts, AFTER_START, core::Cubes::pow);
      rows.insert(rows.end(), B.begin(), B.end());
    }
  }
  return rows;
}

core::Polyline _bez_points(const Bez& bz) { return core::bez(bz, WITH_START, core::Cubes::pow); }

// Start points are not written out, so the caller has to keep the first one, and the segments must
// follow on from each other.
std::vector<Segment> _plain(Piece piece) {
  std::vector<Segment> out;
  out.reserve(piece.size());
  for (const FairSegment& s : piece) {
    if (s.kind == 'L')
      out.push_back(Segment::line(s.pts[1]));
    else
      out.push_back(Segment::cubic(s.pts[1], s.pts[2], s.pts[3]));
  }
  return out;
}

}  // namespace vexel_svg::fair
