#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_lines.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// Inks 0 and 1 are a shade apart (about 3 dE), ink 2 is a far background, ink 3 near both.
const std::vector<std::array<float, 3>> kInks = {
    {100, 100, 100}, {104, 100, 100}, {250, 250, 250}, {108, 100, 100}};

core::Labels run(const std::vector<std::string>& rows, double max_thick, double max_de = 10.0,
                 int n_ink = 4) {
  const core::Labels l = labels(rows);
  return unify_lines(l, paint(l, kInks), n_ink, max_thick, max_de);
}

}  // namespace

TEST(UnifyLines, GateReturnsTheSameImage) {
  struct Case {
    int n_ink;
    double max_thick, max_de;
  };
  for (const Case& c : {Case{4, 2.0, 0.0}, Case{4, 0.0, 10.0}, Case{1, 2.0, 10.0}, Case{4, -1.0, 10.0}}) {
    core::Labels l = labels({"2222", "0011", "2222"});
    const core::Image rgb = paint(l, kInks);
    const int32_t* p = l.data();
    const core::Labels out = unify_lines(std::move(l), rgb, c.n_ink, c.max_thick, c.max_de);
    EXPECT_EQ(out.data(), p);
    EXPECT_EQ(text(out)[1], "0011");
  }
}

TEST(UnifyLines, ThinComponentGoesToTheInkHoldingMore) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    double max_thick;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"six against four", {"22222222222222", "22000000111122", "22222222222222"}, 2.0,
       {"22222222222222", "22000000000022", "22222222222222"}},
      {"equal counts go to the lower ink", {"222222222222", "220000011111", "222222222222"}, 2.0,
       {"222222222222", "220000000000", "222222222222"}},
      {"touching at a corner", {"2222222222", "2000222222", "2222111222", "2222222222"}, 2.0,
       {"2222222222", "2000222222", "2222000222", "2222222222"}},
      {"not touching", {"2222222222", "2000211122", "2222222222"}, 2.0,
       {"2222222222", "2000211122", "2222222222"}},
      {"body of the other ink stays",
       {"222222222222222222", "222222222222211111", "222222222222211111",
        "220000001111111111", "222222222222211111", "222222222222211111"},
       3.0,
       {"222222222222222222", "222222222222211111", "222222222222211111",
        "220000000000011111", "222222222222211111", "222222222222211111"}},
      // Three near inks, pairs in ascending distance: (0,1) takes ink 1, (1,3) finds no ink 1,
      // (0,3) takes ink 3.
      {"three inks pair by pair", {"2222222222222222", "2000000111333322", "2222222222222222"},
       2.0, {"2222222222222222", "2000000000000022", "2222222222222222"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text(run(c.in, c.max_thick)), c.want) << c.name;
}

TEST(UnifyLines, PairsMustBeStrictlyCloserThanTheLimit) {
  using cleanup_detail::lab_distance;
  using cleanup_detail::lab_of;
  const double d = lab_distance(lab_of(kInks[0]), lab_of(kInks[1]));
  const std::vector<std::string> in = {"22222222222222", "22000000111122", "22222222222222"};
  EXPECT_EQ(text(run(in, 2.0, d, 3))[1], "22000000111122");
  EXPECT_EQ(text(run(in, 2.0, d * 1.0001, 3))[1], "22000000000022");
}

TEST(UnifyLines, UntracedPixelsNeverChange) {
  const core::Labels l = labels({"..........", ".000011...", ".........."}, 4);
  const core::Labels out = unify_lines(l, paint(l, kInks), 4, 2.0, 10.0);
  EXPECT_EQ(text(out, 4), (std::vector<std::string>{"..........", ".000000...", ".........."}));
}
