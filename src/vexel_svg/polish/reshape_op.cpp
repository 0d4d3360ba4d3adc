#include "vexel_svg/polish/reshape_op.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/merge_op_detail.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/polish/reshape_op_detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::polish {

using core::Json;
using Shape = std::vector<core::Subpath>;

namespace {

constexpr std::uint64_t NO_INDEX = 1000000000;

bool is_tidy(const std::string& op) {
  return std::find(TIDY.begin(), TIDY.end(), op) != TIDY.end();
}

// Item i's outline as check_size read it, or read again (which raises the path data's error)
// when it was not kept or could not be read.
Shape read_or_parse(const Read& read, std::size_t i, const std::string& d) {
  if (i < read.size() && read[i]) return *read[i];
  return _parse(d);
}

Json string_list(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const std::string& s : v) out.push_back(s);
  return out;
}

// Refuses a request whose objects hold more than MAX_SEGMENTS segments in all, before any of
// them is reshaped. Path data that cannot be read counts nothing here: its error comes where
// the operation reads it, as for any other request. The objects are read side by side and
// counted in request order. With `read`, each item's outline as read here (none for path data
// that cannot be read) is kept for the operation.
void check_size(const Items& items, Read* read = nullptr) {
  std::vector<std::optional<Shape>> subs(items.size());
  core::parallel_for(static_cast<int>(items.size()), [&](int i) {
    try {
      subs[static_cast<std::size_t>(i)] = _parse(items[static_cast<std::size_t>(i)].second);
    } catch (const core::Error&) {
    }
  });
  std::size_t n = 0;
  for (const std::optional<Shape>& sub : subs) {
    if (!sub) continue;
    for (const core::Subpath& s : *sub) n += s.segs.size();
    if (n > MAX_SEGMENTS) throw core::ValueError(reshape::TOO_MANY_POINTS);
  }
  if (read) *read = std::move(subs);
}

// The value of `key` in the page's axis, as a number: KeyError "'key'" when it is missing, the
// errors of a conversion for values that are no numbers, and the errors of indexing for an
// axis that is no map.
double axis_value(const Json& axis, const char* key) {
  switch (axis.type()) {
    case Json::value_t::object:
      break;
    case Json::value_t::array:
      throw core::TypeError("list indices must be integers or slices, not str");
    case Json::value_t::string:
      throw core::TypeError("string indices must be integers, not 'str'");
    case Json::value_t::boolean:
      throw core::TypeError("'bool' object is not subscriptable");
    case Json::value_t::number_float:
      throw core::TypeError("'float' object is not subscriptable");
    default:
      throw core::TypeError("'int' object is not subscriptable");
  }
  auto it = axis.find(key);
  if (it == axis.end()) throw core::KeyError(core::quoted_text(key));
  return core::as_double(*it);
}

// The axis the page gave for "sym": its point and its angle in radians. Every value must be
// finite: the symmetrize raster is laid along the axis, and an infinite or undefined axis has
// no raster.
Mirror given_axis(const Json& axis) {
  const double cx = axis_value(axis, "cx"), cy = axis_value(axis, "cy");
  const double deg = axis_value(axis, "deg");
  const double ang = deg * (std::numbers::pi / 180.0);
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(ang))
    throw core::ValueError("sumbu tidak valid");
  return {{cx, cy}, ang};
}

// "2 lingkaran, 1 kotak": every name with its count, in order of first appearance.
std::string shape_note(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, int>> counts;
  for (const std::string& n : names) {
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == n; });
    if (it == counts.end())
      counts.emplace_back(n, 1);
    else
      ++it->second;
  }
  std::string out;
  for (const auto& [name, count] : counts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " " + name;
  }
  return out;
}

// The objects of an automatic request as a scene painted in object order, and the pins each
// one has to keep where it meets the others.
ItemPins auto_pins(const Items& items, const Read& read, const Fills& fills, double px, double w,
                   double h) {
  std::vector<std::size_t> idx(items.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return _order(items[a].first) < _order(items[b].first);
  });
  std::vector<reshape::SceneObject> scene;
  for (std::size_t i : idx) {
    const auto& [id, d] = items[i];
    auto f = fills.find(id);
    reshape::SceneObject o{id, f != fills.end() ? f->second : "#000000", read_or_parse(read, i, d)};
    if (!o.sub.empty()) scene.push_back(std::move(o));
  }
  return reshape::scene_pins(scene, px, w, h);
}

// The axis the object editor shows for an axis found.
SymmetryAxis shown(const reshape::Axis& a, double px, double unit) {
  return {a.centre.x, a.centre.y, a.ang * (180.0 / std::numbers::pi),
          core::to_int64(core::rhe(a.pct)), core::round_n(a.miss * px / unit, 2)};
}

// "axis" measures the first object that has an outline; "sym" mirrors every object about the
// page's axis, or about the object's own axis when none was given (the reply shows the last
// one found).
void mirror_ops(const std::string& op, const Items& items, const Read& read, double w, double h,
                const Json& axis, ReshapeResult& out) {
  const double px = reshape::work_px(w, h), unit = detail::editor_unit(w, h);
  if (op == "axis") {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& [id, d] = items[i];
      const Shape sub = read_or_parse(read, i, d);
      if (sub.empty()) {
        out.unchanged.push_back(id);
        continue;
      }
      out.axis = shown(reshape::find_axis(sub, px), px, unit);
      break;
    }
    return;
  }
  // The objects are read, and the page's axis at the first object with an outline, before any
  // is mirrored; an error there is raised once the objects before it are done, as when they
  // are taken one by one.
  const bool use_given = core::truthy(axis);
  std::optional<Mirror> given;
  std::exception_ptr early;
  std::size_t upto = items.size();
  for (std::size_t k = 0; k < items.size() && !early; ++k) {
    try {
      const bool drawn = k < read.size() && read[k] ? !read[k]->empty()
                                                    : !_parse(items[k].second).empty();
      if (drawn && use_given && !given) given = given_axis(axis);
    } catch (...) {
      early = std::current_exception();
      upto = k;
    }
  }
  const Items done(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(upto));
  for (auto& [id, o] : _tidy_all(op, 2, done, w, h, nullptr, given, &read)) {
    if (o.axis) out.axis = *o.axis;
    if (o.change)
      out.results.emplace_back(id, std::move(*o.change));
    else
      out.unchanged.push_back(id);
  }
  if (early) std::rethrow_exception(early);
}

}  // namespace

// ---------------------------------------------------------------- records

Json ShapeChange::to_json() const {
  return Json{{"d", d}, {"anchors", anchors}, {"before", before}, {"moved", moved}};
}

ShapeChange ShapeChange::from_json(const Json& j) {
  return {j.at("d").get<std::string>(), j.at("anchors").get<int>(), j.at("before").get<int>(),
          j.at("moved").get<double>()};
}

Json TidyOutcome::to_json() const {
  return Json{{"change", change ? change->to_json() : Json(nullptr)},
              {"names", string_list(names)},
              {"axis", axis ? axis->to_json() : Json(nullptr)}};
}

TidyOutcome TidyOutcome::from_json(const Json& j) {
  TidyOutcome o;
  if (!j.at("change").is_null()) o.change = ShapeChange::from_json(j.at("change"));
  o.names = j.at("names").get<std::vector<std::string>>();
  if (!j.at("axis").is_null()) o.axis = SymmetryAxis::from_json(j.at("axis"));
  return o;
}

Json SymmetryAxis::to_json() const {
  return Json{{"cx", cx}, {"cy", cy}, {"deg", deg}, {"pct", pct}, {"miss", miss}};
}

SymmetryAxis SymmetryAxis::from_json(const Json& j) {
  return {j.at("cx").get<double>(), j.at("cy").get<double>(), j.at("deg").get<double>(),
          j.at("pct").get<long long>(), j.at("miss").get<double>()};
}

Json ReshapeResult::to_json() const {
  Json res = Json::object();
  for (const auto& [id, c] : results) res[id] = c.to_json();
  return Json{{"ok", true},
              {"results", res},
              {"unchanged", string_list(unchanged)},
              {"notes", string_list(notes)},
              {"axis", axis ? axis->to_json() : Json(nullptr)}};
}

Json refusal(const std::string& message) { return Json{{"ok", false}, {"message", message}}; }

// ---------------------------------------------------------------- requests

namespace detail {

double editor_unit(double w, double h) { return std::max(w, h) / 1000.0; }

std::optional<ShapeChange> change_of(const Shape& sub, const std::optional<Shape>& next, double px,
                                     double unit, std::optional<double> moved) {
  if (!next || next->empty()) return std::nullopt;
  std::string d = path_data(*next);
  if (d == path_data(sub)) return std::nullopt;
  const double mv = (moved ? *moved : reshape::moved(sub, *next, px)) / unit;
  const int after = reshape::anchors(*next), before = reshape::anchors(sub);
  if (mv < 0.02 && after == before) return std::nullopt;
  return ShapeChange{std::move(d), after, before, core::round_n(mv, 2)};
}

}  // namespace detail

std::uint64_t _order(std::string_view oid) {
  if (oid.size() < 2) return NO_INDEX;
  std::uint64_t n = 0;
  for (char ch : oid.substr(1)) {
    if (ch < '0' || ch > '9') return NO_INDEX;
    const auto digit = std::uint64_t(ch - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    n = n * 10 + digit;
  }
  return n;
}

TidyOutcome _tidy_one(const std::string& op, int level, const std::string& d, double w, double h,
                      const std::optional<core::Polyline>& pins,
                      const std::optional<Mirror>& mirror) {
  return detail::tidy_read(op, level, _parse(d), w, h, pins, mirror);
}

namespace detail {

TidyOutcome tidy_read(const std::string& op, int level, const Shape& sub, double w, double h,
                      const std::optional<core::Polyline>& pins,
                      const std::optional<Mirror>& mirror) {
  const double px = reshape::work_px(w, h), unit = detail::editor_unit(w, h);
  if (sub.empty()) return {};
  TidyOutcome out;
  std::optional<Shape> next;
  std::optional<double> known;
  if (op == "sym") {
    Mirror m;
    if (mirror) {
      m = *mirror;
    } else {
      const reshape::Axis a = reshape::find_axis(sub, px);
      m = {a.centre, a.ang};
      out.axis = shown(a, px, unit);
    }
    next = reshape::symmetrize(sub, px, m.centre, m.ang);
  } else if (op == "smooth") {
    next = reshape::smooth(sub, px, level);
  } else if (op == "auto") {
    // The automatic operation measures how far its result moved to accept it.
    if (std::optional<reshape::Measured> m = reshape::auto_measured(sub, px, level, pins)) {
      next = std::move(m->loops);
      known = m->moved;
    }
  } else if (op == "straight") {
    next = reshape::straighten(sub, px, level);
  } else {
    reshape::ShapeResult r = reshape::fit_shape(sub, px, level);
    next = std::move(r.loops);
    out.names = std::move(r.names);
  }
  out.change = detail::change_of(sub, next, px, unit, known);
  return out;
}

}  // namespace detail

std::vector<std::pair<std::string, TidyOutcome>> _tidy_all(const std::string& op, int level,
                                                           const Items& items, double w, double h,
                                                           const ItemPins* pins,
                                                           const std::optional<Mirror>& mirror,
                                                           const Read* read) {
  auto pins_of = [&](const std::string& id) -> std::optional<core::Polyline> {
    if (!pins) return std::nullopt;
    auto it = pins->find(id);
    if (it == pins->end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::pair<std::string, TidyOutcome>> out;
  out.reserve(items.size());
  if (items.size() < std::size_t(PARALLEL_FROM)) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& [id, d] = items[i];
      // An outline read already is not read again.
      if (read && i < read->size() && (*read)[i])
        out.emplace_back(id, detail::tidy_read(op, level, *(*read)[i], w, h, pins_of(id), mirror));
      else
        out.emplace_back(id, _tidy_one(op, level, d, w, h, pins_of(id), mirror));
    }
    return out;
  }
  std::shared_ptr<core::Pool> pool = editor_pool();
  // The longest outlines take longest: started first, they do not finish last alone.
  std::vector<std::size_t> by_size(items.size());
  for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return items[a].second.size() > items[b].second.size();
  });
  std::vector<core::FuturePtr> futures(items.size());
  for (std::size_t i : by_size) {
    const auto& [id, d] = items[i];
    futures[i] =
        pool->submit(TIDY_TASK, detail::tidy_args(op, level, d, w, h, pins_of(id), mirror));
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    out.emplace_back(items[i].first, TidyOutcome::from_json(futures[i]->get()));
  return out;
}

Json reshape_op(const std::string& op, int level, const Items& items, double w, double h,
                const Json& axis, const std::optional<Fills>& fills) {
  if (level < 1 || level > 3) level = 2;
  if (items.size() > std::size_t(MAX_OP))
    return refusal("Terlalu banyak objek sekaligus (maksimal " + std::to_string(MAX_OP) +
                   "). Pilih lebih sedikit.");
  const bool tidy = is_tidy(op);
  if (!tidy && op != "merge" && op != "axis" && op != "sym")
    return refusal("Perintah tidak dikenal.");
  // Every grid and sampling step is sized from the artboard: a size that is no positive
  // finite number would size them from garbage.
  if (!(std::isfinite(w) && w > 0.0 && std::isfinite(h) && h > 0.0))
    throw core::ValueError("ukuran artboard tidak valid");
  const double px = reshape::work_px(w, h), unit = detail::editor_unit(w, h);
  if (op == "merge") {
    // The merge reads every object at once: read here, they are not read twice.
    Read read;
    check_size(items, &read);
    return _merge(items, std::move(read), px, unit);
  }
  // The outlines read for the size check are kept for what reads them again in this thread:
  // the objects of a small request, the emptiness scan of the mirror operations and the scene
  // of the automatic one. Those of a large pooled request are read again in the workers.
  Read read;
  const bool keep = items.size() < std::size_t(PARALLEL_FROM) || !tidy ||
                    (op == "auto" && fills && !fills->empty());
  check_size(items, keep ? &read : nullptr);

  ReshapeResult out;
  std::vector<std::string> names;
  if (tidy) {
    std::optional<ItemPins> pins;
    if (op == "auto" && fills && !fills->empty()) pins = auto_pins(items, read, *fills, px, w, h);
    for (auto& [id, o] : _tidy_all(op, level, items, w, h, pins ? &*pins : nullptr, std::nullopt,
                                   &read)) {
      names.insert(names.end(), o.names.begin(), o.names.end());
      if (o.change)
        out.results.emplace_back(id, std::move(*o.change));
      else
        out.unchanged.push_back(id);
    }
  } else {
    mirror_ops(op, items, read, w, h, axis, out);
  }
  if (!names.empty()) out.notes.push_back(shape_note(names));
  return out.to_json();
}

}  // namespace vexel_svg::polish
