/*
 * Checks the advice texts a conversion returns, by running one table of made-up results through
 * `tips` and comparing the whole list, so wording, order and absence all count. No picture is read
 * or traced: size, statistics and counts are plain numbers in each row. The expected texts are
 * built by the constants and helpers above the table, and most rows sit in pairs on either side of
 * a limit.
 */
#include "vexel_svg/convert/tips.hpp"

#include <gtest/gtest.h>

namespace {

using core::Json;
using vexel_svg::convert::tips;
using vexel_svg::tracer::TraceOptions;

const std::string ICONS =
    "Tidak terbaca sebagai ikon set: tiap ikon harus dipisah ruang kosong yang jelas.";
const std::string FEW =
    "Dipilih Ilustrasi, tapi bentuknya sedikit. Kalau ini ikon flat, jenis Ikon lebih cepat.";

std::string small(int w, int h) {
  return "Gambar ini kecil (" + std::to_string(w) + "\u00d7" + std::to_string(h) +
         "). Untuk hasil paling rapi, generate di resolusi 2K atau lebih.";
}
// Expected when the options allow the AI upscale but the statistics do not report one; `small` is
// its counterpart for when the option is off.
std::string small_ai(int w, int h) {
  return "Gambar ini kecil (" + std::to_string(w) + "\u00d7" + std::to_string(h) +
         ") dan tidak bisa diperbesar AI di komputer ini (perlu kartu grafis dengan Vulkan). "
         "Detail kecil bisa hilang: generate gambarnya di resolusi 2K.";
}
const std::string SMALL_AI = small_ai(800, 600);
std::string many(long long n) {
  return "Ada " + std::to_string(n) +
         " warna. Ini mungkin ilustrasi berbayang: coba jenis Otomatis atau Ilustrasi.";
}
// Takes the count as text already grouped with dots, so a row spells out the expected grouping
// itself: 1234567 anchors must read "1.234.567".
std::string heavy(const std::string& n) {
  return n + " anchor, berat dibuka di Illustrator. Coba Ilustrasi warna sedang atau ringkas.";
}

struct Case {
  const char* what;
  Json stats;
  std::pair<int, int> size;
  bool ai;            // options.ai_upscale
  const char* palette;
  // The colour count asked for in the options, while `colors` below is the count of the result.
  // With 81 result colours, asking for 10 gives the advice and asking for 11 does not.
  int opt_colors;
  bool split;
  long long paths, anchors, colors;
  std::vector<std::string> want;
};

TEST(Tips, RulesAndTheirBoundaries) {
  const Json none = Json::object();
  const Json upscaled = {{"ai_upscale", true}};
  // The size limit depends on the AI option: 2000 x 10 still counts as small with it on, so the
  // longer side decides, while 1200 x 1200 is large enough with it off. The last row meets the
  // conditions of all five rules, yet only the size, colour and anchor texts come back, in that
  // order; the icon sheet and few-shapes texts are dropped.
  const std::vector<Case> cases = {
      {"small, AI allowed, not done", none, {800, 600}, true, "full-tone", 1, false, 100, 10, 2, {SMALL_AI}},
      {"small, AI off", none, {800, 600}, false, "full-tone", 1, false, 100, 10, 2, {small(800, 600)}},
      {"2000 is still small", none, {2000, 10}, true, "full-tone", 1, false, 100, 10, 2, {small_ai(2000, 10)}},
      {"2001 is not", none, {2001, 10}, true, "full-tone", 1, false, 100, 10, 2, {}},
      {"enlarged", upscaled, {1500, 1000}, true, "full-tone", 1, false, 100, 10, 2, {}},
      {"1500 with AI off", none, {1500, 1000}, false, "full-tone", 1, false, 100, 10, 2, {}},
      {"1199", none, {1199, 1199}, false, "full-tone", 1, false, 100, 10, 2, {small(1199, 1199)}},
      {"1200", none, {1200, 1200}, false, "full-tone", 1, false, 100, 10, 2, {}},
      {"80 colours", none, {3000, 3000}, false, "full-tone", 10, false, 100, 10, 80, {}},
      {"81 colours", none, {3000, 3000}, false, "full-tone", 10, false, 100, 10, 81, {many(81)}},
      {"81 from 11", none, {3000, 3000}, false, "full-tone", 11, false, 100, 10, 81, {}},
      {"81 limited", none, {3000, 3000}, false, "limited", 1, false, 100, 10, 81, {}},
      {"15000 anchors", none, {3000, 3000}, false, "full-tone", 1, false, 100, 15000, 2, {}},
      {"15001 anchors", none, {3000, 3000}, false, "full-tone", 1, false, 100, 15001, 2, {heavy("15.001")}},
      {"7 digits", none, {3000, 3000}, false, "full-tone", 1, false, 100, 1234567, 2, {heavy("1.234.567")}},
      {"split, no icons key", none, {3000, 3000}, false, "full-tone", 1, true, 100, 10, 2, {ICONS}},
      {"split, 0 icons", {{"icons", 0}}, {3000, 3000}, false, "full-tone", 1, true, 100, 10, 2, {ICONS}},
      {"split, 3 icons", {{"icons", 3}}, {3000, 3000}, false, "full-tone", 1, true, 100, 10, 2, {}},
      {"no split", {{"icons", 0}}, {3000, 3000}, false, "full-tone", 1, false, 100, 10, 2, {}},
      {"illustration, 39", {{"preset", "illustration"}}, {3000, 3000}, false, "limited", 85, false, 39, 10, 2, {FEW}},
      {"illustration, 40", {{"preset", "illustration"}}, {3000, 3000}, false, "limited", 85, false, 40, 10, 2, {}},
      {"icon, 39", {{"preset", "icon"}}, {3000, 3000}, false, "limited", 85, false, 39, 10, 2, {}},
      {"no preset", {{"preset", nullptr}}, {3000, 3000}, false, "limited", 85, false, 39, 10, 2, {}},
      {"five rules, three texts", {{"preset", "illustration"}}, {800, 600}, true, "full-tone", 1, true, 1, 20000, 90,
       {SMALL_AI, many(90), heavy("20.000")}},
  };
  // Options start fresh for each row, so no setting carries over. The preset reaches `tips`
  // through the statistics, not through these options.
  for (const auto& c : cases) {
    TraceOptions o;
    o.ai_upscale = c.ai;
    o.palette = c.palette;
    o.colors = c.opt_colors;
    o.split_icons = c.split;
    EXPECT_EQ(tips(c.stats, c.size, o, c.paths, c.anchors, c.colors), c.want) << c.what;
  }
}

}  // namespace
