// Reshape requests: refusals and invalid input, levels, the outline comparison, notes, the
// mirror operations, and the same replies and errors from the request thread and the editor's
// pool.
#include "vexel_svg/polish/reshape_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/pool.hpp"
#include "fixture.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/polish/reshape_op_detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"
#include "worker_hook.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;
namespace rs = vexel_svg::reshape;
using core::Json;
using Shape = std::vector<Subpath>;

std::string d_of(const Shape& s) { return vexel_svg::path_data(s); }

// A ring of n lines around (cx, cy) whose corners alternate between radius r + amp and r - amp:
// an outline that every level smooths differently.
Subpath wobbly(double cx, double cy, double r, int n, double amp) {
  auto at = [&](int i) {
    const double a = 2 * std::numbers::pi * i / n, rr = r + (i % 2 ? -amp : amp);
    return Point{cx + rr * std::cos(a), cy + rr * std::sin(a)};
  };
  Subpath s{at(0), {}};
  for (int i = 1; i <= n; ++i) s.segs.push_back(Segment::line(at(i % n)));
  return s;
}

// A square whose sides bow out a little: straightening makes it a plain square.
Subpath bowed(double x, double y, double s, double bow) {
  const double m = s / 2;
  return {{x, y},
          {Segment::cubic({x + m / 2, y - bow}, {x + s - m / 2, y - bow}, {x + s, y}),
           Segment::cubic({x + s + bow, y + m / 2}, {x + s + bow, y + s - m / 2}, {x + s, y + s}),
           Segment::cubic({x + s - m / 2, y + s + bow}, {x + m / 2, y + s + bow}, {x, y + s}),
           Segment::cubic({x - bow, y + s - m / 2}, {x - bow, y + m / 2}, {x, y})}};
}

// "o<i>" (appended: g++ 12 warns wrongly about "o" + std::to_string(i)).
std::string oid(std::size_t i) { return std::string("o").append(std::to_string(i)); }

po::Items numbered(const std::vector<std::string>& ds) {
  po::Items items;
  for (std::size_t i = 0; i < ds.size(); ++i) items.emplace_back(oid(i), ds[i]);
  return items;
}

std::string message_of(const Json& reply) {
  EXPECT_EQ(reply["ok"], false);
  return reply.value("message", "");
}

TEST(ReshapeOp, RefusesTooManyObjectsAndUnknownOperations) {
  const std::string too_many =
      "Terlalu banyak objek sekaligus (maksimal 5000). Pilih lebih sedikit.";
  const po::Items many(5001, {"o1", d_of({rect(0, 0, 10, 10)})});
  const po::Items most = numbered(std::vector<std::string>(5000, ""));
  for (const char* op : {"smooth", "merge", "x", "axis"}) {
    EXPECT_EQ(message_of(po::reshape_op(op, 2, many, 100, 100)), too_many) << op;
    // The count comes first: not even an invalid artboard is looked at.
    EXPECT_EQ(message_of(po::reshape_op(op, 2, many, NAN, 100)), too_many) << op;
  }
  for (const char* op : {"x", "", "Smooth", "merge "})
    EXPECT_EQ(message_of(po::reshape_op(op, 2, most, 100, 100)), "Perintah tidak dikenal.") << op;
  // Exactly 5000 are accepted, and reported in request order, through the pool.
  Json r = po::reshape_op("smooth", 2, most, 100, 100);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["unchanged"].size(), 5000u);
  r = po::reshape_op("axis", 2, most, 100, 100);
  EXPECT_EQ(r["ok"], true);
}

TEST(ReshapeOp, EmptyRequestsAnswerAnEmptyResult) {
  for (const char* op : {"smooth", "axis", "sym", "shape"})
    EXPECT_EQ(core::dumps(po::reshape_op(op, 2, {}, 100, 100)),
              "{\"ok\": true, \"results\": {}, \"unchanged\": [], \"notes\": [], \"axis\": null}")
        << op;
}

TEST(ReshapeOp, RefusesArtboardsAndAxesThatAreNoFiniteNumbers) {
  const po::Items items = numbered({d_of({wobbly(50, 50, 30, 24, 2)})});
  const double inf = std::numeric_limits<double>::infinity();
  for (const char* op : {"smooth", "merge", "axis", "sym"})
    for (auto [w, h] :
         {std::pair{NAN, 100.0}, {100.0, inf}, {-100.0, 100.0}, {0.0, 100.0}, {100.0, -inf}}) {
      try {
        po::reshape_op(op, 2, items, w, h);
        ADD_FAILURE() << op << " " << w << " " << h;
      } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "ukuran artboard tidak valid");
      }
    }
  for (const Json& axis :
       {Json{{"cx", "nan"}, {"cy", 0}, {"deg", 0}}, Json{{"cx", 0}, {"cy", "-inf"}, {"deg", 0}},
        Json{{"cx", 0}, {"cy", 0}, {"deg", " Infinity"}}}) {
    try {
      po::reshape_op("sym", 2, items, 100, 100, axis);
      ADD_FAILURE() << axis.dump();
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "sumbu tidak valid") << axis.dump();
    }
  }
}

TEST(ReshapeOp, AxisValuesThatAreNoNumbersFailWithTheirReason) {
  const po::Items items = numbered({"", d_of({rect(0, 0, 40, 20)})});
  struct Case {
    Json axis;
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {Json{{"cx", 10}, {"cy", 20}}, "KeyError", "'deg'"},
      {Json{{"deg", 10}, {"cy", 20}}, "KeyError", "'cx'"},
      {Json{{"cx", "ten"}, {"cy", 20}, {"deg", 0}}, "ValueError",
       "could not convert string to float: 'ten'"},
      {Json{{"cx", 1}, {"cy", nullptr}, {"deg", 0}}, "TypeError",
       "float() argument must be a string or a real number, not 'NoneType'"},
      {Json{{"cx", 1}, {"cy", Json::array({1})}, {"deg", 0}}, "TypeError",
       "float() argument must be a string or a real number, not 'list'"},
      {Json::array({1, 2}), "TypeError", "list indices must be integers or slices, not str"},
      {Json(5), "TypeError", "'int' object is not subscriptable"},
  };
  for (const Case& c : cases) {
    try {
      po::reshape_op("sym", 2, items, 100, 100, c.axis);
      ADD_FAILURE() << c.axis.dump();
    } catch (const core::Error& e) {
      EXPECT_STREQ(e.type_name(), c.type) << c.axis.dump();
      EXPECT_STREQ(e.what(), c.text) << c.axis.dump();
    }
  }
  // Without an object that has an outline the axis is never read.
  EXPECT_EQ(po::reshape_op("sym", 2, numbered({"", "M5 5"}), 100, 100, Json(5))["ok"], true);
}

TEST(ReshapeOp, RefusesMoreSegmentsThanTheMachineCanHoldBeforeAnyWork) {
  std::string d = "M0 0";
  for (int i = 0; i < 401; ++i) d += i % 2 ? "v1" : "h1";
  d += "z";
  const po::Items items(5000, {"o1", d});  // 5000 x 402 segments
  for (const char* op : {"smooth", "merge", "sym"}) {
    try {
      po::reshape_op(op, 2, items, 1000, 1000);
      ADD_FAILURE() << op;
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "terlalu banyak titik") << op;
    }
  }
}

TEST(ReshapeOp, LevelsOutsideOneToThreeActAsTwo) {
  const po::Items items = numbered({d_of({wobbly(300, 300, 200, 60, 6)})});
  const std::string two = core::dumps(po::reshape_op("smooth", 2, items, 1000, 1000));
  EXPECT_NE(two, core::dumps(po::reshape_op("smooth", 1, items, 1000, 1000)));
  EXPECT_NE(two, core::dumps(po::reshape_op("smooth", 3, items, 1000, 1000)));
  for (int level : {0, 4, -1})
    EXPECT_EQ(core::dumps(po::reshape_op("smooth", level, items, 1000, 1000)), two) << level;
}

TEST(OutlineComparison, UnchangedOnlyWhenNothingVisibleChanged) {
  // An editor unit of 50 (artboard 50000): a move of 1.0 is exactly 0.02 editor units.
  const double w = 50000, px = rs::work_px(w, w), unit = po::detail::editor_unit(w, w);
  const Shape sq = {rect(1000, 1000, 9000, 9000)};
  auto shifted = [](double dx) { return Shape{rect(1000 + dx, 1000, 9000 + dx, 9000)}; };
  ASSERT_EQ(rs::moved(sq, shifted(1.0), px), 1.0);
  // The right side drawn as a line and a straight cubic: the same outline with one more
  // segment (two lines in a row would be written as one).
  Shape split = sq;
  split[0].segs[1] = Segment::cubic({9000, 6000}, {9000, 8000}, {9000, 9000});
  split[0].segs.insert(split[0].segs.begin() + 1, Segment::line({9000, 5000}));
  struct Case {
    const char* name;
    std::optional<Shape> next;
    bool changed;
    double moved;
  };
  const Case cases[] = {
      {"no candidate", std::nullopt, false, 0},
      {"no loops", Shape{}, false, 0},
      {"same path data", shifted(0.004), false, 0},
      {"moved less than 0.02, same segments", shifted(0.5), false, 0},
      {"moved less than 0.02, one more segment", split, true, 0.0},
      {"moved exactly 0.02", shifted(1.0), true, 0.02},
      {"moved further", shifted(100.0), true, 2.0},
  };
  for (const Case& c : cases) {
    const auto got = po::detail::change_of(sq, c.next, px, unit);
    ASSERT_EQ(got.has_value(), c.changed) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->d, d_of(*c.next)) << c.name;
    EXPECT_EQ(got->anchors, rs::anchors(*c.next)) << c.name;
    EXPECT_EQ(got->before, 4) << c.name;
    EXPECT_EQ(got->moved, c.moved) << c.name;
  }
}

TEST(ReshapeOp, ShapeNotesCountEveryFittedShapeChangedOrNot) {
  const std::string circ = d_of({wobbly(100, 100, 60, 40, 0.3)});
  Subpath box = vexel_svg::fair::_box_loop(60, 40, 3);  // about (0, 0): moved to (360, 340)
  box.start = {box.start.x + 360, box.start.y + 340};
  for (Segment& g : box.segs) {
    g.p = {g.p.x + 360, g.p.y + 340};
    g.c1 = {g.c1.x + 360, g.c1.y + 340};
    g.c2 = {g.c2.x + 360, g.c2.y + 340};
  }
  Json r = po::reshape_op("shape", 2, numbered({circ, d_of({box}), circ, "M 1 1 L 50 3 L 4 60 Z"}),
                          1000, 1000);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["notes"], Json::array({"2 lingkaran, 1 kotak"}));
  // The fitted circle sent again fits itself: unchanged, but still named.
  const std::string fitted = r["results"]["o0"]["d"];
  r = po::reshape_op("shape", 2, numbered({fitted}), 1000, 1000);
  EXPECT_EQ(r["unchanged"], Json::array({"o0"}));
  EXPECT_EQ(r["results"], Json::object());
  EXPECT_EQ(r["notes"], Json::array({"1 lingkaran"}));
  // No shape found: no note at all.
  r = po::reshape_op("shape", 2, numbered({"M 1 1 L 50 3 L 4 60 Z"}), 1000, 1000);
  EXPECT_EQ(r["notes"], Json::array());
}

TEST(ReshapeOp, AxisMeasuresTheFirstObjectWithAnOutlineOnly) {
  const Shape second = {rect(100, 100, 300, 200)};
  const po::Items items = {{"o4", ""}, {"o2", d_of(second)}, {"o9", d_of({rect(0, 0, 5, 9)})}};
  const Json r = po::reshape_op("axis", 2, items, 1000, 1000);
  EXPECT_EQ(r["results"], Json::object());
  EXPECT_EQ(r["unchanged"], Json::array({"o4"}));
  const rs::Axis a = rs::find_axis(second, 0.5);
  const Json want = {{"cx", a.centre.x},
                     {"cy", a.centre.y},
                     {"deg", a.ang * (180.0 / std::numbers::pi)},
                     {"pct", static_cast<long long>(core::rhe(a.pct))},
                     {"miss", core::round_n(a.miss * 0.5, 2)}};
  EXPECT_EQ(core::dumps(r["axis"]), core::dumps(want));
}

TEST(ReshapeOp, SymMirrorsAboutTheGivenAxisOrEachObjectsOwn) {
  // Both objects straddle the vertical line x = 10 off-centre; what the reply carries is what
  // the page would read back: the outlines as parsed from their path data.
  const std::string da = d_of({wobbly(14, 20, 8, 18, 1)}), db = d_of({rect(4, 30, 20, 44)});
  const Shape a = po::_parse(da), b = po::_parse(db);
  const po::Items items = numbered({da, db});
  const double px = rs::work_px(100, 100), unit = 0.1;
  auto expect_mirrored = [&](const Json& r, const Shape& s, const std::string& id, core::Point c,
                             double ang) {
    const auto want = po::detail::change_of(s, rs::symmetrize(s, px, c, ang), px, unit);
    ASSERT_TRUE(want) << id;
    EXPECT_EQ(core::dumps(r["results"][id]), core::dumps(want->to_json())) << id;
  };
  for (const Json& axis : {Json{{"cx", 10}, {"cy", 20}, {"deg", 90}},
                           Json{{"cx", "10"}, {"cy", " 20 "}, {"deg", "9_0.0"}, {"x", "?"}}}) {
    const Json r = po::reshape_op("sym", 2, items, 100, 100, axis);
    EXPECT_TRUE(r["axis"].is_null());
    const double right = 90 * (std::numbers::pi / 180.0);
    expect_mirrored(r, a, "o0", {10, 20}, right);
    expect_mirrored(r, b, "o1", {10, 20}, right);
  }
  // No axis given: each object about its own; the reply shows the last one measured.
  for (const Json& none : {Json(nullptr), Json::object(), Json(0), Json("")}) {
    const Json r = po::reshape_op("sym", 2, items, 100, 100, none);
    const rs::Axis last = rs::find_axis(b, px);
    EXPECT_EQ(r["axis"]["cx"], last.centre.x);
    EXPECT_EQ(r["axis"]["cy"], last.centre.y);
    const rs::Axis first = rs::find_axis(a, px);
    expect_mirrored(r, a, "o0", first.centre, first.ang);
  }
}

TEST(Order, DecimalIndexesSortByValueEverythingElseLast) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"o12", 12},
      {"o0", 0},
      {"o007", 7},
      {"o", 1000000000},
      {"", 1000000000},
      {"o7a", 1000000000},
      {"o-1", 1000000000},
      {"o\xd9\xa3", 1000000000},  // an Arabic-Indic digit is no index
      {"o18446744073709551615", 18446744073709551615ull},
      {"o18446744073709551616", std::numeric_limits<std::uint64_t>::max()},
      {"o99999999999999999999999", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(po::_order(id), key) << id;
}

// The first 11 objects of a 12-object (pooled) request give the very same replies as when
// they are sent alone (in the request thread): the longest path data is submitted first, yet
// the replies keep the request's order.
TEST(ReshapeOp, PooledAndInThreadRepliesAreIdentical) {
  const std::vector<std::string> ds = {
      d_of({wobbly(100, 100, 60, 40, 2)}),
      "",
      d_of({bowed(300, 60, 120, 4)}),
      d_of({circle(600, 120, 70)}),
      d_of({rect(700, 700, 900, 780)}),
      d_of({wobbly(200, 600, 150, 90, 5), rect(150, 550, 250, 650, true)}),
      "M 10 900 L 80 905 L 40 980 Z",
      d_of({bowed(400, 400, 200, 9)}),
      d_of({wobbly(800, 400, 80, 16, 1)}),
      d_of({circle(500, 800, 40), circle(500, 800, 20)}),
      d_of({rect(300, 500, 380, 560)}),
      d_of({wobbly(900, 100, 60, 50, 3)}),
  };
  po::Items twelve;
  for (std::size_t i = 0; i < ds.size(); ++i) twelve.emplace_back(oid((i * 7) % 12), ds[i]);
  const po::Items eleven(twelve.begin(), twelve.begin() + 11);
  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& id : list) out.push_back(id);
    return out;
  };
  auto keys = [](const Json& map) {
    std::vector<std::string> out;
    for (const auto& [id, v] : map.items()) out.push_back(id);
    return out;
  };
  // The ids of `got` in the order of `twelve`.
  auto in_request_order = [&](const std::vector<std::string>& got) {
    std::vector<std::string> want;
    for (const auto& [id, d] : twelve)
      if (std::find(got.begin(), got.end(), id) != got.end()) want.push_back(id);
    return got == want;
  };
  for (const char* op : {"smooth", "straight", "shape"}) {
    const Json alone = po::reshape_op(op, 2, eleven, 1000, 1000);
    const Json pooled = po::reshape_op(op, 2, twelve, 1000, 1000);
    ASSERT_EQ(pooled["ok"], true) << op;
    EXPECT_FALSE(po::detail::pool_pids().empty());
    const auto changed = keys(pooled["results"]), same = ids(pooled["unchanged"]);
    EXPECT_EQ(changed.size() + same.size(), 12u) << op;
    EXPECT_GE(changed.size(), 2u) << op;
    EXPECT_TRUE(in_request_order(changed)) << op;
    EXPECT_TRUE(in_request_order(same)) << op;
    for (const auto& [id, c] : alone["results"].items())
      EXPECT_EQ(core::dumps(pooled["results"][id]), core::dumps(c)) << op << " " << id;
    for (const auto& id : ids(alone["unchanged"]))
      EXPECT_NE(std::find(same.begin(), same.end(), id), same.end()) << op << " " << id;
  }
  // Symmetrizing, each object about its own axis or all about the page's: the reply shows
  // the axis of the last object measured, wherever it was measured.
  const Json page_axis = {{"cx", 500}, {"cy", "480.5"}, {"deg", 30}};
  for (const Json& axis : {Json(nullptr), page_axis}) {
    const Json alone = po::reshape_op("sym", 2, eleven, 1000, 1000, axis);
    const Json pooled = po::reshape_op("sym", 2, twelve, 1000, 1000, axis);
    ASSERT_EQ(pooled["ok"], true);
    const auto changed = keys(pooled["results"]), same = ids(pooled["unchanged"]);
    EXPECT_EQ(changed.size() + same.size(), 12u);
    EXPECT_GE(changed.size(), 2u);
    EXPECT_TRUE(in_request_order(changed) && in_request_order(same));
    for (const auto& [id, c] : alone["results"].items())
      EXPECT_EQ(core::dumps(pooled["results"][id]), core::dumps(c)) << id;
    const Json last = po::reshape_op("sym", 2, {twelve.back()}, 1000, 1000, axis);
    EXPECT_EQ(core::dumps(pooled["axis"]), core::dumps(last["axis"]));
  }
  // The automatic operation with the pins of one scene, in the thread and in the pool.
  std::vector<rs::SceneObject> scene;
  for (std::size_t i = 0; i < twelve.size(); ++i)
    if (auto sub = po::_parse(twelve[i].second); !sub.empty())
      scene.push_back({twelve[i].first, i % 2 ? "#102030" : "#F0E0D0", sub});
  const po::ItemPins pins = rs::scene_pins(scene, rs::work_px(1000, 1000), 1000, 1000);
  ASSERT_FALSE(pins.empty());
  const auto a = po::_tidy_all("auto", 2, eleven, 1000, 1000, &pins);
  const auto b = po::_tidy_all("auto", 2, twelve, 1000, 1000, &pins);
  ASSERT_EQ(b.size(), 12u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].first, twelve[i].first);
    EXPECT_EQ(core::dumps(b[i].second.to_json()), core::dumps(a[i].second.to_json())) << i;
  }
}

// The automatic operation's scene: the request's objects painted in object order (o9 below
// o10 whatever the request's order), a missing colour black, and no scene without colours.
TEST(ReshapeOp, AutoPinsComeFromTheObjectsPaintedInObjectOrder) {
  const std::string low = d_of({wobbly(400, 400, 200, 70, 4)});
  const std::string high = d_of({wobbly(560, 420, 120, 50, 3)});
  const po::Items items = {{"o10", high}, {"o9", low}};
  const double px = rs::work_px(1000, 1000);
  auto pins_of = [&](std::vector<rs::SceneObject> scene) {
    return rs::scene_pins(scene, px, 1000, 1000);
  };
  const po::ItemPins painted =
      pins_of({{"o9", "#F0E0D0", po::_parse(low)}, {"o10", "#000000", po::_parse(high)}});
  const po::ItemPins reversed =
      pins_of({{"o10", "#000000", po::_parse(high)}, {"o9", "#F0E0D0", po::_parse(low)}});
  ASSERT_NE(painted, reversed);  // the order matters for these two
  auto reply = [&](const po::ItemPins* pins) {
    po::ReshapeResult r;
    for (auto& [id, o] : po::_tidy_all("auto", 2, items, 1000, 1000, pins)) {
      if (o.change)
        r.results.emplace_back(id, *o.change);
      else
        r.unchanged.push_back(id);
    }
    return core::dumps(r.to_json());
  };
  ASSERT_NE(reply(&painted), reply(&reversed));
  ASSERT_NE(reply(&painted), reply(nullptr));
  const po::Fills fills = {{"o9", "#F0E0D0"}};
  EXPECT_EQ(core::dumps(po::reshape_op("auto", 2, items, 1000, 1000, nullptr, fills)),
            reply(&painted));
  // Without colours (none, or an empty map) there is no scene and no pin.
  for (const auto& none : {std::optional<po::Fills>(), std::optional<po::Fills>(po::Fills{})})
    EXPECT_EQ(core::dumps(po::reshape_op("auto", 2, items, 1000, 1000, nullptr, none)),
              reply(nullptr));
}

// A worker's error reads as it would in the request thread; a worker that dies fails the one
// request that needed it, and the next request gets a new pool.
TEST(ReshapeOp, WorkerErrorsAndDeathsFailOnlyTheirRequest) {
  const std::string bad = "M 0 0 L 1e999 5 L 3 3 Z";
  for (std::size_t n : {std::size_t(3), std::size_t(12)}) {
    po::Items items = numbered(std::vector<std::string>(n, d_of({rect(0, 0, 10, 10)})));
    items[1].second = bad;
    try {
      po::reshape_op("smooth", 2, items, 100, 100);
      ADD_FAILURE() << n;
    } catch (const core::Error& e) {
      EXPECT_STREQ(e.type_name(), "ValueError") << n;
      EXPECT_STREQ(e.what(), "data path berisi angka yang tidak valid") << n;
    }
  }
  // Symmetrizing in the pool meets the errors in the order of one pass over the objects: a
  // broken object, or the page's axis read at the first object with an outline, fails the
  // request only once the objects before it are done.
  po::Items twelve = numbered(std::vector<std::string>(12, d_of({rect(0, 0, 10, 10)})));
  twelve[0].second = "";
  twelve[6].second = bad;
  const struct {
    Json axis;
    const char* type;
    const char* text;
  } orders[] = {{nullptr, "ValueError", "data path berisi angka yang tidak valid"},
                {Json{{"cx", 1}, {"cy", 2}}, "KeyError", "'deg'"},
                {Json{{"cx", 1}, {"cy", 2}, {"deg", "nan"}}, "ValueError", "sumbu tidak valid"}};
  for (const auto& o : orders) {
    try {
      po::reshape_op("sym", 2, twelve, 100, 100, o.axis);
      ADD_FAILURE() << o.axis.dump();
    } catch (const core::Error& e) {
      EXPECT_STREQ(e.type_name(), o.type) << o.axis.dump();
      EXPECT_STREQ(e.what(), o.text) << o.axis.dump();
    }
  }
  // An object that cannot be symmetrized before the broken one: its own error comes first.
  twelve[3].second = "M -3e4 -3e4 L 3e4 -3e4 L 3e4 3e4 L -3e4 3e4 Z";  // too long to sample
  const Json axis = {{"cx", 1}, {"cy", 2}, {"deg", 90}};
  const auto error_of = [&](const po::Items& items) {
    try {
      po::reshape_op("sym", 2, items, 100, 100, axis);
    } catch (const core::Error& e) {
      return std::string(e.type_name()) + ": " + e.what();
    }
    return std::string("no error");
  };
  const std::string alone = error_of({twelve[3]});
  ASSERT_NE(alone, "no error");
  EXPECT_EQ(error_of(twelve), alone);
  po::Items items = numbered(std::vector<std::string>(12, d_of({wobbly(50, 50, 30, 24, 2)})));
  const Json good = po::reshape_op("smooth", 2, items, 100, 100);
  ASSERT_EQ(good["ok"], true);
  const std::vector<int> before = po::detail::pool_pids();
  items[5].second = KILL_WORKER;
  EXPECT_THROW(po::reshape_op("smooth", 2, items, 100, 100), core::BrokenPool);
  items[5].second = items[4].second;
  EXPECT_EQ(core::dumps(po::reshape_op("smooth", 2, items, 100, 100)), core::dumps(good));
  EXPECT_NE(po::detail::pool_pids(), before);
  // Closed, the pool is gone; the next pooled request makes a new one.
  po::close_pool();
  EXPECT_TRUE(po::detail::pool_pids().empty());
  EXPECT_EQ(core::dumps(po::reshape_op("smooth", 2, items, 100, 100)), core::dumps(good));
  EXPECT_FALSE(po::detail::pool_pids().empty());
}

// The program's own workers know the editor's task: an object reshaped by a worker of the
// built executable comes back exactly as in the request thread.
TEST(EditorPool, TheProgramsWorkersReshapeLikeTheRequestThread) {
  core::PoolConfig cfg;
  cfg.executable = NIMBAL_BINARY;
  core::Pool pool(1, cfg);
  const std::string d = d_of({wobbly(300, 300, 200, 60, 6)});
  const core::Polyline pins = {{400.5, 600.25}, {1000.0 / 3.0, 700.0}};
  for (const char* op : {"smooth", "auto", "straight", "shape", "sym"}) {
    const Json got =
        pool.submit(po::TIDY_TASK, po::detail::tidy_args(op, 2, d, 1000, 1000, pins))->get();
    EXPECT_EQ(core::dumps(got), core::dumps(po::_tidy_one(op, 2, d, 1000, 1000, pins).to_json()))
        << op;
  }
  const po::Mirror m{{310.25, 1000.0 / 3.0}, 0.1};
  const Json got =
      pool.submit(po::TIDY_TASK, po::detail::tidy_args("sym", 2, d, 1000, 1000, {}, m))->get();
  EXPECT_EQ(core::dumps(got), core::dumps(po::_tidy_one("sym", 2, d, 1000, 1000, {}, m).to_json()));
  pool.shutdown();
}

}  // namespace
