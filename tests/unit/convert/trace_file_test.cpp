#include "vexel_svg/convert/convert.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "vexel_svg/upscale/upscale.hpp"
#include "vexel_svg/upscale/upscale_detail.hpp"

namespace {

using namespace convert_test;
namespace tr = vexel_svg::tracer;
namespace cv = vexel_svg::convert;
namespace up = vexel_svg::upscale;
using tr::TraceOptions;

// White picture with filled rectangles (y0, x0, y1, x1) of one colour each.
struct Rect {
  int y0, x0, y1, x1;
  std::uint8_t r, g, b;
};
Picture8 picture(int h, int w, const std::vector<Rect>& rects) {
  Picture8 p = filled(h, w, {255, 255, 255});
  for (const Rect& q : rects)
    for (int y = q.y0; y < q.y1; ++y)
      for (int x = q.x0; x < q.x1; ++x) {
        p(y, x, 0) = q.r;
        p(y, x, 1) = q.g;
        p(y, x, 2) = q.b;
      }
  return p;
}

// Three well separated squares: an icon sheet of three icons.
Picture8 sheet() {
  return picture(120, 400, {{30, 20, 90, 100, 220, 40, 40},
                            {30, 160, 90, 240, 40, 160, 40},
                            {30, 300, 90, 380, 40, 40, 220}});
}

const auto always = [](const fs::path&) { return true; };
const auto no_upscale = [](const fs::path&) { return std::optional<fs::path>(); };

class TraceFile : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    save(picture(80, 120, {{20, 30, 60, 90, 200, 30, 30}}), at("two.png"));
  }
  TraceOptions icon_options() const {
    TraceOptions o = TraceOptions::for_preset("icon");
    o.ai_upscale = false;
    return o;
  }
};

TEST_F(TraceFile, WritesTheSvgAndItsExtrasWithTheConversionStats) {
  const tr::TraceResult r = cv::detail::trace_file_with(
      at("two.png"), at("out/deep/two.svg"), icon_options(), {"svg", "eps", "jpg"}, always,
      no_upscale);
  EXPECT_EQ(get(at("out/deep/two.svg")), r.svg);
  EXPECT_EQ(get(at("out/deep/two.eps")).substr(0, 4), "\xC5\xD0\xD3\xC6");
  EXPECT_EQ(get(at("out/deep/two.jpg")).substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(listing(at("out/deep")), (std::vector<std::string>{"two.eps", "two.jpg", "two.svg"}));
  EXPECT_GE(r.paths, 1);
  EXPECT_EQ(r.stats["ai_upscale"], false);
  EXPECT_TRUE(r.stats["preset"].is_null());
  EXPECT_EQ(r.stats["icons"], 0);
  ASSERT_TRUE(r.stats["tips"].is_array());
  EXPECT_NE(r.stats["tips"][0].get<std::string>().find("(120\xC3\x97" "80)"), std::string::npos);
  for (const char* k : {"quantize", "cleanup", "trace"}) EXPECT_TRUE(r.stats.contains(k)) << k;
}

TEST_F(TraceFile, WithoutDestinationOrOptions) {
  const tr::TraceResult a =
      cv::detail::trace_file_with(at("two.png"), std::nullopt, icon_options(), {"svg"}, always, no_upscale);
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"tmp", "two.png"}));
  EXPECT_EQ(a.stats["icons"], 0);
  EXPECT_TRUE(a.stats.contains("tips"));

  int asked = 0;
  const tr::TraceResult b = cv::detail::trace_file_with(
      at("two.png"), at("two.svg"), std::nullopt, {"svg"}, always, [&](const fs::path&) {
        ++asked;
        return std::optional<fs::path>();
      });
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(fs::exists(at("two.svg")));
  EXPECT_EQ(b.stats["ai_upscale"], false);
  EXPECT_TRUE(b.stats["preset"].is_null());
  EXPECT_EQ(b.stats["icons"], 0);
  EXPECT_FALSE(b.stats.contains("tips"));
}

TEST_F(TraceFile, RefusesToOverwriteTheSourceBeforeDoingAnything) {
  save(picture(40, 40, {{5, 5, 30, 30, 0, 0, 200}}), at("pic.jpg"));
  int asked = 0;
  try {
    cv::detail::trace_file_with(at("pic.jpg"), at("pic.svg"), icon_options(), {"jpg"},
                                [&](const fs::path&) {
                                  ++asked;
                                  return true;
                                },
                                no_upscale);
    ADD_FAILURE();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "the JPG would overwrite the picture itself: choose another output folder");
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"pic.jpg", "tmp", "two.png"}));
}

TEST_F(TraceFile, IconSheetGetsOneNumberedFilePerIcon) {
  save(sheet(), at("sheet.png"));
  TraceOptions o = icon_options();
  o.split_icons = true;
  const tr::TraceResult r = cv::detail::trace_file_with(at("sheet.png"), at("out/sheet.svg"), o,
                                                        {"svg", "jpg"}, always, no_upscale);
  EXPECT_EQ(r.stats["icons"], 3);
  EXPECT_EQ(listing(at("out/sheet_ikon")),
            (std::vector<std::string>{"sheet_01.jpg", "sheet_01.svg", "sheet_02.jpg",
                                      "sheet_02.svg", "sheet_03.jpg", "sheet_03.svg"}));
  EXPECT_EQ(listing(at("out")), (std::vector<std::string>{"sheet.jpg", "sheet.svg", "sheet_ikon"}));

  // One icon only: no icon folder, and the advice says the sheet was not recognised.
  const tr::TraceResult one = cv::detail::trace_file_with(at("two.png"), at("single/two.svg"), o,
                                                          {"svg"}, always, no_upscale);
  EXPECT_EQ(one.stats["icons"], 0);
  EXPECT_EQ(listing(at("single")), std::vector<std::string>{"two.svg"});
}

TEST_F(TraceFile, AnIconFileThatIsTheSourceIsRefusedToo) {
  // The picture lies where its first icon would go (the loader goes by content, not by name).
  fs::create_directories(at("out/sheet_ikon"));
  save(sheet(), at("out/sheet_ikon/sheet_01.png"));
  fs::rename(at("out/sheet_ikon/sheet_01.png"), at("out/sheet_ikon/sheet_01.svg"));
  const std::string before = get(at("out/sheet_ikon/sheet_01.svg"));
  TraceOptions o = icon_options();
  o.split_icons = true;
  try {
    cv::detail::trace_file_with(at("out/sheet_ikon/sheet_01.svg"), at("out/sheet.svg"), o, {"svg"},
                                always, no_upscale);
    ADD_FAILURE();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "the SVG would overwrite the picture itself: choose another output folder");
  }
  EXPECT_EQ(get(at("out/sheet_ikon/sheet_01.svg")), before);
  EXPECT_EQ(listing(at("out")), std::vector<std::string>{"sheet_ikon"});
}

TEST_F(TraceFile, AFailedWriteLeavesEarlierFilesAsTheyWere) {
  const auto o = icon_options();
  fs::create_directories(at("fail"));
  put(at("fail/two.svg"), "old svg");
  put(at("fail/two.eps"), "old eps");
  // A folder where the EPS's ".part" file must go: the write fails before any target changes.
  fs::create_directories(at("fail/two.eps.part/keep"));
  EXPECT_THROW(cv::detail::trace_file_with(at("two.png"), at("fail/two.svg"), o, {"svg", "eps"},
                                           always, no_upscale),
               core::IsADirectoryError);
  EXPECT_EQ(get(at("fail/two.svg")), "old svg");
  EXPECT_EQ(get(at("fail/two.eps")), "old eps");
  EXPECT_EQ(listing(at("fail")), (std::vector<std::string>{"two.eps", "two.eps.part", "two.svg"}));

  // A file in the way of the icon folder: nothing of the set is written.
  save(sheet(), at("sheet.png"));
  fs::create_directories(at("w"));
  put(at("w/sheet_ikon"), "in the way");
  TraceOptions split = o;
  split.split_icons = true;
  EXPECT_THROW(cv::detail::trace_file_with(at("sheet.png"), at("w/sheet.svg"), split, {"svg"},
                                           always, no_upscale),
               core::Error);
  EXPECT_EQ(listing(at("w")), std::vector<std::string>{"sheet_ikon"});
}

// The fake upscaler program: copies the prepared reply (when there is one) to its output.
fs::path fake_program(const fs::path& folder) {
  fs::create_directories(folder / "models");
  const fs::path exe = folder / std::string(up::PROGRAM);
  put(exe, "#!/bin/sh\ntest -f '" + folder.string() + "/reply.png' && cp '" + folder.string() +
               "/reply.png' \"$4\"\nexit 0\n");
  ::chmod(exe.c_str(), 0700);
  return exe;
}

TEST_F(TraceFile, SmallPictureIsDoubledFirstWhenAllowed) {
  const Picture8 small = picture(400, 300, {{100, 80, 300, 220, 30, 30, 200}});
  save(small, at("small.png"));
  Picture8 big(800, 600, 3);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 600; ++x)
      for (int c = 0; c < 3; ++c) big(y, x, c) = small(y / 2, x / 2, c);
  const fs::path exe = fake_program(at("ai"));
  save(big, at("ai/reply.png"));
  std::optional<fs::path> made;
  auto upscaler = [&](const fs::path& src) {
    made = up::detail::upscale_with(src, {exe, {}});
    return made;
  };
  TraceOptions o = TraceOptions::for_preset("icon");
  ASSERT_TRUE(o.ai_upscale);
  const tr::TraceResult r = cv::detail::trace_file_with(at("small.png"), at("o/small.svg"), o,
                                                        {"svg"}, up::needed, upscaler);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(fs::exists(*made));  // the temporary picture is gone once traced
  EXPECT_EQ(r.stats["ai_upscale"], true);
  EXPECT_TRUE(temp_listing().empty());

  // The program gives an empty output: no upscale, the conversion goes on at the source size.
  fs::remove(at("ai/reply.png"));
  const tr::TraceResult plain = cv::detail::trace_file_with(
      at("small.png"), at("o/small.svg"), o, {"svg"}, up::needed, upscaler);
  EXPECT_FALSE(made.has_value());
  EXPECT_EQ(plain.stats["ai_upscale"], false);
  EXPECT_TRUE(fs::exists(at("o/small.svg")));
  EXPECT_TRUE(temp_listing().empty());
}

TEST_F(TraceFile, TheUpscaledFileGoesEvenWhenTheTraceFails) {
  put(at("tmp/up.png"), "not a picture");
  EXPECT_THROW(cv::detail::trace_file_with(at("two.png"), at("x/two.svg"), TraceOptions::for_preset("icon"),
                                           {"svg"}, always,
                                           [&](const fs::path&) { return std::optional<fs::path>(at("tmp/up.png")); }),
               core::UnidentifiedImageError);
  EXPECT_FALSE(fs::exists(at("tmp/up.png")));
  EXPECT_FALSE(fs::exists(at("x")));
}

TEST_F(TraceFile, AutomaticPresetKeepsTheCallersOutputFields) {
  TraceOptions o = icon_options();
  o.auto_preset = true;
  o.groups = false;
  o.split_icons = true;
  int asked = 0;
  const tr::TraceResult r = cv::detail::trace_file_with(
      at("two.png"), at("a/two.svg"), o, {"svg"}, always, [&](const fs::path&) {
        ++asked;  // the chosen preset allows the upscale again
        return std::optional<fs::path>();
      });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.stats["preset"], "icon");
  EXPECT_EQ(r.svg.find("<g id="), std::string::npos);  // groups stayed off
  ASSERT_TRUE(r.stats["tips"].is_array());
  bool sheet_tip = false;
  for (const auto& t : r.stats["tips"]) sheet_tip |= t.get<std::string>().rfind("Tidak terbaca", 0) == 0;
  EXPECT_TRUE(sheet_tip);  // split_icons stayed on
}

}  // namespace

namespace {

// The kernel's estimate of the memory free now, in bytes.
std::uint64_t free_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

// A PNG whose header claims side x side pixels and holds next to no data.
void claimed_png(const fs::path& p, std::uint32_t side) {
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& kind, const std::string& data) {
    const std::string c = kind + data;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : c) {
      crc ^= ch;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return be(std::uint32_t(data.size())) + c + be(~crc);
  };
  const std::string ihdr = be(side) + be(side) + std::string("\x08\x02\x00\x00\x00", 5);
  put(p, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
             chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", ""));
}

}  // namespace

TEST_F(TraceFile, APictureWhoseTraceCannotFitIsRefusedBeforeDecoding) {
  const std::uint64_t avail = free_bytes();
  if (avail == 0) GTEST_SKIP() << "no memory figure on this system";
  // Twice as many pixels as a trace can hold in the free memory, yet few enough that decoding
  // alone would seem to fit: only the trace's own figure refuses it.
  const auto side = std::uint32_t(std::sqrt(2.0 * double(avail) / cv::TRACE_BYTES_PER_PIXEL));
  ASSERT_LT(double(side) * side * 32, 0.8 * double(avail));
  claimed_png(at("huge.png"), side);
  try {
    cv::trace_file(at("huge.png"), at("out/huge.svg"), icon_options());
    ADD_FAILURE() << "not refused";
  } catch (const tr::MemoryError& e) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    EXPECT_NE(std::string(e.what()).find("a picture of " + size + " pixels does not fit in memory"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(at("out")));
  // A small picture is traced enlarged: its enlargement counts, and it still fits.
  EXPECT_NO_THROW(cv::trace_file(at("two.png"), at("out/two.svg"), icon_options()));
}

// The automatic preset decodes the picture to choose: a picture that cannot be traced in the
// free memory is refused before that, on every preset, and the free memory is asked only once
// (a decode would have asked too). The figure is the test's own, a few MiB.
TEST_F(TraceFile, TheMemoryRefusalComesBeforeAnyDecode) {
  save(picture(400, 400, {{20, 30, 300, 300, 200, 30, 30}}), at("big.png"));
  // 400 x 400 pixels: about 5 MiB to decode, about 14 MiB to trace.
  int asked = 0;
  tr::set_memory_source([&]() -> std::optional<std::uint64_t> {
    ++asked;
    return std::uint64_t(8) << 20;
  });
  for (const char* preset : {"auto", "icon"}) {
    asked = 0;
    TraceOptions o = TraceOptions::for_preset(preset);
    o.ai_upscale = false;
    try {
      cv::detail::trace_file_with(at("big.png"), at("out/big.svg"), o, {"svg"}, always, no_upscale);
      ADD_FAILURE() << preset << ": not refused";
    } catch (const tr::MemoryError& e) {
      EXPECT_NE(std::string(e.what()).find("a picture of 400x400 pixels does not fit in memory"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(asked, 1) << preset;
    EXPECT_FALSE(fs::exists(at("out"))) << preset;
  }
  tr::set_memory_source(nullptr);
}

namespace {
// A BMP file that is a header alone, claiming `w` x `h` pixels.
std::string bmp_header(std::uint32_t w, std::uint32_t h) {
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24)};
  };
  return "BM" + std::string(12, '\0') + u32(40) + u32(w) + u32(h) + u32(0x00200001) +
         std::string(24, '\0');
}
}  // namespace

// What a pool reserves for a conversion before it starts: the largest figure that the
// conversion's own check can reach on its way, read from the header alone. The enlargement of a
// small picture counts, so does each preset of the automatic choice and the doubled picture of
// the AI upscale.
TEST_F(TraceFile, TheNeedBeforeDecodingIsTheLargestCheckTheConversionMakes) {
  save(picture(400, 400, {{20, 30, 300, 300, 200, 30, 30}}), at("small.png"));
  put(at("huge.bmp"), bmp_header(100000, 3000));
  put(at("wide.bmp"), bmp_header(3000, 2500));
  put(at("none.png"), "no picture");
  const auto with = [](const char* preset, bool ai) {
    TraceOptions o = TraceOptions::for_preset(preset);
    o.ai_upscale = ai;
    return o;
  };
  const struct {
    const char* file;
    const char* preset;
    TraceOptions options;
    long long width, height;
    int scale;
  } cases[] = {
      {"small.png", "icon", with("icon", false), 400, 400, 5},  // 2000 / 400
      // 3700 / 400, at most 8
      {"small.png", "illustration", with("illustration", false), 400, 400, 8},
      // The choice's own record decides on the AI upscale: doubled, then 3700 / 800.
      {"small.png", "auto", with("auto", false), 800, 800, 5},
      {"small.png", "icon+ai", with("icon", true), 800, 800, 3},   // doubled, then 2000 / 800
      {"wide.bmp", "icon+ai", with("icon", true), 3000, 2500, 1},  // too large to be doubled
      {"huge.bmp", "auto+ai", with("auto", true), 100000, 3000, 1},  // read without decoding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.preset);
    const auto need = cv::conversion_need(at(c.file), c.options);
    ASSERT_TRUE(need);
    EXPECT_EQ(need->path, at(c.file).string());
    EXPECT_EQ(need->width, c.width);
    EXPECT_EQ(need->height, c.height);
    EXPECT_EQ(need->scale, c.scale);
    EXPECT_EQ(need->bytes(), std::uint64_t(double(c.width * c.height) * c.scale * c.scale *
                                           cv::TRACE_BYTES_PER_PIXEL));
  }
  EXPECT_FALSE(cv::conversion_need(at("none.png"), with("icon", false)));
  EXPECT_FALSE(cv::conversion_need(at("missing.png"), with("icon", false)));
}

// The refusal of a need is the conversion's own refusal, word for word, against the same figure.
TEST_F(TraceFile, ANeedIsRefusedInTheWordsOfTheConversionsOwnCheck) {
  save(picture(400, 400, {{20, 30, 300, 300, 200, 30, 30}}), at("big.png"));
  TraceOptions o = TraceOptions::for_preset("icon");
  o.ai_upscale = false;
  const auto need = cv::conversion_need(at("big.png"), o);
  ASSERT_TRUE(need);
  const std::uint64_t free = std::uint64_t(8) << 20;
  tr::set_memory_source([&] { return std::optional<std::uint64_t>(free); });
  std::string own;
  try {
    cv::detail::trace_file_with(at("big.png"), at("out/big.svg"), o, {"svg"}, always, no_upscale);
  } catch (const tr::MemoryError& e) {
    own = core::render_error(e);
  }
  tr::set_memory_source(nullptr);
  ASSERT_NE(own, "");
  try {
    need->refuse_beyond(free);
    ADD_FAILURE() << "not refused";
  } catch (const tr::MemoryError& e) {
    EXPECT_EQ(core::render_error(e), own);
  }
  EXPECT_NO_THROW(need->refuse_beyond(*need->bytes()));
  EXPECT_NO_THROW(need->refuse_beyond(std::nullopt));  // unknown free memory refuses nothing
}
