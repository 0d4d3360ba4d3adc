/*
 * Joins the selected objects into one outline and answers with a JSON reply, or with a refusal
 * when fewer than two have any outline or the join yields nothing. Each object's path is parsed,
 * or taken ready-made from the caller, and the shapes go together through reshape::merge. The
 * object with the largest net area lends its id to the result and the others are listed as gone.
 * Areas are computed in parallel but compared and summed in order.
 */
#include "vexel_svg/polish/merge_op.hpp"

#include <cmath>

#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/polish/merge_op_detail.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::polish {

using core::Json;
using Shape = std::vector<core::Subpath>;

namespace {

// The signed area of each loop, side by side when threads are free.
std::vector<double> loop_areas(const Shape& loops) {
  // Each task writes only its own slot, so no lock is needed and the caller's sum does not depend
  // on the thread count.
  std::vector<double> out(loops.size());
  core::parallel_for(static_cast<int>(loops.size()), [&](int i) {
    const core::Subpath& s = loops[static_cast<std::size_t>(i)];
    out[static_cast<std::size_t>(i)] = _area(_poly(s.start, s.segs));
  });
  return out;
}

// The signed area of all loops of each object together: holes, which run against their outer
// outline, count against it. Summed in loop order, as one object's loops are.
std::vector<double> net_areas(const std::vector<Shape>& subs) {
  std::vector<double> out(subs.size());
  core::parallel_for(static_cast<int>(subs.size()), [&](int o) {
    // An outer loop of 100 with a hole of -16 gives 84.
    double a = 0.0;
    for (const core::Subpath& s : subs[static_cast<std::size_t>(o)]) a += _area(_poly(s.start, s.segs));
    out[static_cast<std::size_t>(o)] = a;
  });
  return out;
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
  return _merge(items, std::vector<std::optional<Shape>>(items.size()), px, unit);
}

// `read` runs parallel to `items` and is taken by value so its shapes can be moved out; an entry
// that is missing or empty has its path text parsed instead.
Json _merge(const Items& items, std::vector<std::optional<Shape>> read, double px, double unit) {
  std::vector<std::string> ids;
  std::vector<Shape> subs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [id, d] = items[i];
    Shape sub = i < read.size() && read[i] ? std::move(*read[i]) : _parse(d);
    // An object without outlines is left out of both lists, which keeps their indices matched; its
    // id appears neither as kept nor as gone.
    if (sub.empty()) continue;
    ids.push_back(id);
    subs.push_back(std::move(sub));
  }
  read.clear();
  if (subs.size() < 2) return refusal("Pilih dua objek atau lebih untuk digabungkan (Shift+klik).");
  std::size_t keep = 0;
  // Below any real size, so even a zero area is picked first. With areas -50, 80 and 80 the second
  // object is kept: a tie stays with the earlier one.
  double best = -1.0;
  int before = 0;
  // Each object's area on its own, side by side; the largest is picked in request order.
  const std::vector<double> areas = net_areas(subs);
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const double size = std::fabs(areas[i]);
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
  // Loops that are not pieces count as holes: 3 loops in 1 piece give 2.
  r.holes = int(loops.size()) - joined.pieces;
  double total = 0.0;
  for (const double a : loop_areas(loops)) total += a;
  // An area scales with the square of the unit, hence two divisions: a total of -400 at unit 2
  // gives 100.0.
  r.area = core::round_n(std::fabs(total) / unit / unit, 1);
  return r.to_json();
}

}  // namespace vexel_svg::polish
