// The editor's merge: which object keeps the joined outline, what disappears, the counts and
// the net area of the answer, and the two refusals.
#include "vexel_svg/polish/merge_op.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json.hpp"
#include "fixture.hpp"
#include "vexel_svg/polish/objects.hpp"
#include "vexel_svg/polish/reshape_op.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;
using core::Json;

std::string d_of(const std::vector<Subpath>& s) { return vexel_svg::path_data(s); }

// The request through the editor's entry, as the page sends it.
Json merge(const po::Items& items, double side) {
  return po::reshape_op("merge", 2, items, side, side);
}

TEST(Merge, TouchingSquaresBecomeOnePiece) {
  const Json r = merge(
      {{"o3", d_of({rect(100, 100, 200, 200)})}, {"o1", d_of({rect(200, 100, 300, 200)})}}, 1000);
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_EQ(r.size(), 2u);  // only ok and merged at the top
  const Json& m = r["merged"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"keep", "d", "anchors", "before", "gone", "pieces",
                                            "holes", "area"}));
  EXPECT_EQ(m["keep"], "o3");  // equal sizes: the first listed
  EXPECT_EQ(m["gone"], Json::array({"o1"}));
  EXPECT_EQ(m["pieces"], 1);
  EXPECT_EQ(m["holes"], 0);
  EXPECT_EQ(m["before"], 8);
  EXPECT_NEAR(m["area"].get<double>(), 20000.0, 200.0);
}

TEST(Merge, AreaIsNetAndInSquareEditorUnits) {
  // Two equal 10 x 10 squares on one spot, editor unit 2.0: 100 / 4.
  const std::string sq = d_of({rect(50, 50, 60, 60)});
  Json r = merge({{"o0", sq}, {"o1", sq}}, 2000);
  ASSERT_EQ(r["ok"], true);
  EXPECT_NEAR(r["merged"]["area"].get<double>(), 25.0, 0.25);
  // A ring next to a square: the hole stays, and counts against the area.
  r = merge({{"o0", d_of({rect(100, 100, 300, 300), rect(150, 150, 250, 250, true)})},
             {"o1", d_of({rect(300, 100, 400, 200)})}},
            1000);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["merged"]["pieces"], 1);
  EXPECT_EQ(r["merged"]["holes"], 1);
  EXPECT_NEAR(r["merged"]["area"].get<double>(), 40000.0 - 10000.0 + 10000.0, 400.0);
}

TEST(Merge, TheLargestNetAreaKeepsTheOutline) {
  // A big ring with a big hole (net 1900) loses against a smaller solid square (2500).
  const std::string ring = d_of({rect(0, 0, 100, 100), rect(1, 1, 99, 99, true)});
  const std::string solid = d_of({rect(200, 0, 250, 50)});
  Json r = merge({{"o0", ring}, {"o1", solid}}, 1000);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["merged"]["keep"], "o1");
  EXPECT_EQ(r["merged"]["gone"], Json::array({"o0"}));
  EXPECT_EQ(r["merged"]["pieces"], 2);
}

TEST(Merge, ObjectsWithoutOutlineAreLeftOut) {
  const std::string a = d_of({rect(0, 0, 50, 50)}), b = d_of({rect(60, 0, 110, 50)});
  // Three items, one empty: the other two merge; the empty one is not gone.
  Json r = merge({{"o0", a}, {"o5", "M 3 3"}, {"o2", b}}, 1000);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["merged"]["gone"], Json::array({"o2"}));
  EXPECT_EQ(r["merged"]["before"], 8);
  // Refusals, each a fresh record.
  const std::string fewer = "Pilih dua objek atau lebih untuk digabungkan (Shift+klik).";
  for (const po::Items& items :
       {po::Items{{"o0", a}, {"o1", ""}}, po::Items{{"o0", a}}, po::Items{}}) {
    r = merge(items, 1000);
    EXPECT_EQ(core::dumps(r), core::dumps(po::refusal(fewer)));
    r["message"] = "changed";
  }
  EXPECT_EQ(merge({{"o0", a}}, 1000)["message"], fewer);
  // Nothing to draw: every point on one spot.
  r = merge({{"o0", "M5 5 L5 5 L5 5 Z"}, {"o1", "M5 5 L5 5 Z"}}, 1000);
  EXPECT_EQ(r["message"], "Objek ini tidak bisa digabungkan.");
}

}  // namespace
