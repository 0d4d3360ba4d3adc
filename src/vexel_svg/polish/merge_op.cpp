#include "vexel_svg/polish/merge_op.hpp"

#include <cmath>

#include "core/numbers.hpp"
#include "vexel_svg/polish/merge_op_detail.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::polish {

using core::Json;
using Shape = std::vector<core::Subpath>;

namespace {

// The signed area of all loops together: holes, which run against their outer outline,
// count against it.
double net_area(const Shape& sub) {
  double a = 0.0;
  for (const core::Subpath& s : sub) a += _area(_poly(s.start, s.segs));
  return a;
}

}  // namespace

Json MergeResult::to_json() const {
  Json g = Json::array();
  for (const std::string& id : gone) g.push_back(id);
  return Json{{"ok", true},
              {"merged", Json{{"keep", keep},
                              {"d", d},
                              {"anchors", anchors},
                              {"before", before},
                              {"gone", g},
                              {"pieces", pieces},
                              {"holes", holes},
                              {"area", area}}}};
}

Json _merge(const Items& items, double px, double unit) {
  std::vector<std::string> ids;
  std::vector<Shape> subs;
  for (const auto& [id, d] : items) {
    Shape sub = _parse(d);
    if (sub.empty()) continue;
    ids.push_back(id);
    subs.push_back(std::move(sub));
  }
  if (subs.size() < 2) return refusal("Pilih dua objek atau lebih untuk digabungkan (Shift+klik).");
  std::size_t keep = 0;
  double best = -1.0;
  int before = 0;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const double size = std::fabs(net_area(subs[i]));
    if (size > best) best = size, keep = i;
    before += reshape::anchors(subs[i]);
  }
  reshape::MergeResult joined = reshape::merge(subs, px);
  if (!joined.loops || joined.loops->empty()) return refusal("Objek ini tidak bisa digabungkan.");
  const Shape& loops = *joined.loops;
  MergeResult r;
  r.keep = ids[keep];
  r.d = path_data(loops);
  r.anchors = reshape::anchors(loops);
  r.before = before;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (i != keep) r.gone.push_back(ids[i]);
  r.pieces = joined.pieces;
  r.holes = int(loops.size()) - joined.pieces;
  r.area = core::round_n(std::fabs(net_area(loops)) / unit / unit, 1);
  return r.to_json();
}

}  // namespace vexel_svg::polish
