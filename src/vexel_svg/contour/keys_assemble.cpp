// Recording the final keys and turning every span between neighbouring keys into segments:
// one line for a straight run or a very short span, else one cubic, split where the outline
// turns too far or the cubic misses it.
#include <algorithm>
#include <cmath>

#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour::detail {

void KeyFitter::piece(long long i, long long j, int depth) {
  const std::vector<int> idx = span_indices(i, j);
  const long long len = static_cast<long long>(idx.size());
  const auto run = line_start.find(mod(i));
  if (len < 4 || (run != line_start.end() && run->second == mod(j))) {
    segs.push_back(core::Segment::line(P[static_cast<std::size_t>(mod(j))]));
    return;
  }
  const bool may_split = len > 8 && depth < 8;
  const std::vector<double> ang = span_angles(idx);
  if (may_split && std::abs(ang.back() - ang.front()) > KEY_MAX_TURN) {
    // Split where half of the span's turn is done.
    const double half = (ang.front() + ang.back()) / 2.0;
    long long m = 0;
    for (long long q = 1; q < len; ++q)
      if (std::abs(ang[static_cast<std::size_t>(q)] - half) <
          std::abs(ang[static_cast<std::size_t>(m)] - half))
        m = q;
    m = std::min(std::max(m, 2LL), len - 3);
    mark(P[static_cast<std::size_t>(mod(i + m))], "turn");
    piece(i, i + m, depth + 1);
    piece(i + m, j, depth + 1);
    return;
  }
  const core::Point tin = t_in(mod(j));
  const SchneiderFit fit = _schneider(span_points(idx), t_out(mod(i)), {-tin.x, -tin.y});
  const double worst = *std::max_element(fit.err.begin(), fit.err.end());
  if (may_split && worst > std::max(tol, KEY_REL_TOL * static_cast<double>(len) * ds)) {
    // Split at the worst-fitting sample, two samples clear of either end.
    const auto from = fit.err.begin() + 2, to = fit.err.end() - 2;
    const long long m = 2 + (std::max_element(from, to) - from);
    mark(P[static_cast<std::size_t>(mod(i + m))], "split");
    piece(i, i + m, depth + 1);
    piece(i + m, j, depth + 1);
    return;
  }
  if (diag && diag->stats) ++(*diag->stats)["curves"];
  for (const auto& s : _emit({fit.b}, 0.02 * std::max(1.0, tol))) segs.push_back(s);
}

core::Subpath KeyFitter::assemble() {
  for (int i : merged) {
    const auto kind = keys.find(i);
    const std::string word = kind == keys.end() ? "?" : key_word(kind->second);
    if (diag && diag->stats) ++(*diag->stats)[word];
  }
  for (int i : merged) {
    const auto kind = keys.find(i);
    mark(P[static_cast<std::size_t>(i)], kind == keys.end() ? "?" : key_word(kind->second));
  }
  segs.clear();
  for (std::size_t q = 0; q < merged.size(); ++q) {
    const long long a = merged[q];
    const long long b = q + 1 < merged.size() ? merged[q + 1] : merged[0] + n;
    piece(a, b);
  }
  return {P[static_cast<std::size_t>(merged[0])], segs};
}

}  // namespace vexel_svg::contour::detail
