#include "vexel_svg/upscale/upscale.hpp"
#include "vexel_svg/upscale/upscale_detail.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "fixture.hpp"

namespace {

using namespace convert_test;
namespace up = vexel_svg::upscale;

// Nearest-neighbour doubling: what a faithful 2x upscaler of flat artwork gives.
Picture8 doubled(const Picture8& p, int factor = 2) {
  Picture8 out(p.height() * factor, p.width() * factor, p.channels());
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x)
      for (int c = 0; c < p.channels(); ++c) out(y, x, c) = p(y / factor, x / factor, c);
  return out;
}

// A fake upscaler program in `folder` (with its "models" subfolder): it records its arguments,
// its working folder and whether the input copy existed, copies `reply.png` (when present) to its
// output path and ends with `tail` (default: exit 0).
fs::path write_fake_program(const fs::path& folder, const std::string& tail = "exit 0") {
  fs::create_directories(folder / "models");
  const fs::path exe = folder / std::string(up::PROGRAM);
  const std::string f = folder.string();
  put(exe, "#!/bin/sh\n"
           "printf '%s\\n' \"$0\" \"$@\" > '" + f + "/args.txt'\n"
           "pwd > '" + f + "/cwd.txt'\n"
           "test -s \"$2\" && echo yes > '" + f + "/saw_input.txt'\n"
           "test -f '" + f + "/reply.png' && cp '" + f + "/reply.png' \"$4\"\n" + tail + "\n");
  ::chmod(exe.c_str(), 0700);
  return exe;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class AiUpscale : public TempFolder {};

TEST_F(AiUpscale, NeededOnlyForSmallUprightPictures) {
  struct Case {
    int w, h, orientation;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {2000, 1500, 0, "a.png", true},  {2001, 10, 0, "b.png", false},
      {10, 2001, 0, "c.png", false},   {500, 500, 6, "d.jpg", false},
      {500, 500, 1, "e.jpg", true},    {500, 500, 0, "f.jpg", true},
  };
  for (const Case& c : cases) {
    save(filled(c.h, c.w, {10, 200, 30}), at(c.name), c.orientation);
    EXPECT_EQ(up::needed(at(c.name)), c.want) << c.name;
  }
  // The same name holding a larger picture now: read afresh, not from an earlier look.
  save(filled(10, 2001, {1, 2, 3}), at("a.png"));
  EXPECT_FALSE(up::needed(at("a.png")));
  EXPECT_EQ(up::read_header(at("a.png")).width, 2001);
  put(at("text.png"), "not a picture");
  EXPECT_FALSE(up::needed(at("text.png")));
  EXPECT_FALSE(up::needed(at("missing.png")));
}

// A BMP's size comes from its first bytes: files that are a header alone (no decoder takes them)
// still give the size they claim, so a look before decoding never decodes a BMP whole.
TEST_F(AiUpscale, ABmpHeaderIsReadWithoutDecoding) {
  auto u16 = [](std::uint32_t v) { return std::string{char(v & 255), char(v >> 8 & 255)}; };
  auto u32 = [&](std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  const std::string file_head = "BM" + std::string(12, '\0');
  const struct {
    const char* name;
    std::string bytes;
    int width, height;  // 0: no size, the loader's error
  } cases[] = {
      {"info.bmp", file_head + u32(40) + u32(3000) + u32(2500) + std::string(28, '\0'), 3000, 2500},
      // Rows stored top-down: a negative height.
      {"down.bmp", file_head + u32(40) + u32(640) + u32(std::uint32_t(-480)), 640, 480},
      // The 12-byte core header of the oldest BMPs: sizes of 16 bits.
      {"core.bmp", file_head + u32(12) + u16(300) + u16(200) + u16(1) + u16(24), 300, 200},
      {"zero.bmp", file_head + u32(40) + u32(0) + u32(10), 0, 0},
      {"short.bmp", file_head + u32(40), 0, 0},
  };
  for (const auto& c : cases) {
    put(at(c.name), c.bytes);
    if (c.width == 0) {
      EXPECT_THROW(up::read_header(at(c.name)), core::Error) << c.name;
      continue;
    }
    const up::PictureHeader h = up::read_header(at(c.name));
    EXPECT_EQ(h.width, c.width) << c.name;
    EXPECT_EQ(h.height, c.height) << c.name;
    EXPECT_EQ(h.orientation, 1) << c.name;
  }
}

// A 6x4 AVIF picture: a kind that only one of libvips's optional loader modules reads.
const char TINY_AVIF[] =
    "\x00\x00\x00\x1c\x66\x74\x79\x70\x61\x76\x69\x66\x00\x00\x00\x00"
    "\x61\x76\x69\x66\x6d\x69\x66\x31\x6d\x69\x61\x66\x00\x00\x00\xea"
    "\x6d\x65\x74\x61\x00\x00\x00\x00\x00\x00\x00\x21\x68\x64\x6c\x72"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x70\x69\x63\x74\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0e\x70\x69\x74"
    "\x6d\x00\x00\x00\x00\x00\x01\x00\x00\x00\x22\x69\x6c\x6f\x63\x00"
    "\x00\x00\x00\x44\x40\x00\x01\x00\x01\x00\x00\x00\x00\x01\x0e\x00"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x17\x00\x00\x00\x23\x69\x69\x6e"
    "\x66\x00\x00\x00\x00\x00\x01\x00\x00\x00\x15\x69\x6e\x66\x65\x02"
    "\x00\x00\x00\x00\x01\x00\x00\x61\x76\x30\x31\x00\x00\x00\x00\x6a"
    "\x69\x70\x72\x70\x00\x00\x00\x4b\x69\x70\x63\x6f\x00\x00\x00\x13"
    "\x63\x6f\x6c\x72\x6e\x63\x6c\x78\x00\x02\x00\x02\x00\x06\x80\x00"
    "\x00\x00\x0c\x61\x76\x31\x43\x81\x00\x0c\x00\x00\x00\x00\x14\x69"
    "\x73\x70\x65\x00\x00\x00\x00\x00\x00\x00\x06\x00\x00\x00\x04\x00"
    "\x00\x00\x10\x70\x69\x78\x69\x00\x00\x00\x00\x03\x08\x08\x08\x00"
    "\x00\x00\x17\x69\x70\x6d\x61\x00\x00\x00\x00\x00\x00\x00\x01\x00"
    "\x01\x04\x81\x82\x03\x84\x00\x00\x00\x1f\x6d\x64\x61\x74\x12\x00"
    "\x0a\x08\x18\x08\x6e\xc1\x02\x02\x06\x84\x32\x09\x1e\x40\x00\x00"
    "\x40\x05\xf5\xee\xb0";

TEST_F(AiUpscale, AHeaderOnlyAnOptionalLoaderReadsIsStillRead) {
  // libvips starts without its optional loader modules; they are opened the first time a file
  // that none of the built-in loaders takes is looked at. In a process of its own, so that the
  // start is seen as it is and not after an earlier test opened them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path avif = at("tiny.avif");
  put(avif, std::string(TINY_AVIF, sizeof TINY_AVIF - 1));
  EXPECT_EXIT(
      {
        vexel_svg::tracer::detail::ensure_vips();
        if (vips_type_find("VipsOperation", "heifload") != 0) std::_Exit(2);  // opened at start
        try {
          const up::PictureHeader h = up::read_header(avif);
          std::_Exit(h.width == 6 && h.height == 4 ? 0 : 3);
        } catch (const std::exception&) {
          // Not a picture after all only where this system has no module to open.
          std::_Exit(vexel_svg::tracer::detail::open_optional_loaders() ? 4 : 0);
        }
      },
      testing::ExitedWithCode(0), "");
  // The kinds the built-in loaders take keep their sizes, in this process too.
  save(filled(3, 7, {1, 2, 3}), at("small.png"));
  EXPECT_EQ(up::read_header(at("small.png")).width, 7);
  EXPECT_EQ(up::read_header(at("small.png")).height, 3);
}

TEST_F(AiUpscale, ProgramRunsByArgumentVectorInAPrivateFolder) {
  const fs::path exe = write_fake_program(at("ai"));
  const Picture8 rgb = filled(3, 5, {1, 2, 3});
  save(doubled(rgb), at("ai/reply.png"));
  const fs::path work = at("tmp/nimbal_up_abc.png");
  put(work, "");

  const Picture8 got = up::_with_program(exe, rgb, work);
  EXPECT_EQ(got, doubled(rgb));
  const auto args = lines(get(at("ai/args.txt")));
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[0], exe.string());
  EXPECT_EQ(args[1], "-i");
  EXPECT_EQ(fs::path(args[2]).filename(), "nimbal_up_abc_in.png");
  EXPECT_EQ((std::vector<std::string>(args.begin() + 3, args.end())),
            (std::vector<std::string>{"-o", work.string(), "-n", "realesr-animevideov3-x2", "-s",
                                      "2", "-m", (at("ai") / "models").string()}));
  EXPECT_EQ(get(at("ai/saw_input.txt")), "yes\n");
  // The input copy and the run folder are gone; the program ran inside that folder.
  EXPECT_FALSE(fs::exists(args[2]));
  EXPECT_EQ(fs::path(args[2]).parent_path().string() + "\n", get(at("ai/cwd.txt")));
  EXPECT_EQ(temp_listing(), std::vector<std::string>{"nimbal_up_abc.png"});
}

TEST_F(AiUpscale, ProgramFailuresAreErrors) {
  const Picture8 rgb = filled(2, 2, {9, 9, 9});
  struct Case {
    const char* tail;
    bool reply;
    bool timeout;
  };
  const Case cases[] = {{"exit 3", true, false}, {"exit 0", false, false}, {"sleep 30", true, true}};
  for (const Case& c : cases) {
    fs::remove_all(at("ai"));
    const fs::path exe = write_fake_program(at("ai"), c.tail);
    if (c.reply) save(doubled(rgb), at("ai/reply.png"));
    const fs::path work = at("tmp/out.png");
    put(work, "");
    try {
      up::_with_program(exe, rgb, work, std::chrono::milliseconds(500));
      ADD_FAILURE() << c.tail;
    } catch (const core::TimeoutError&) {
      EXPECT_TRUE(c.timeout) << c.tail;
    } catch (const core::RuntimeError& e) {
      EXPECT_FALSE(c.timeout) << c.tail;
      EXPECT_STREQ(e.what(), "upscale failed");
    }
    EXPECT_EQ(temp_listing(), std::vector<std::string>{"out.png"}) << c.tail;
  }
}

TEST_F(AiUpscale, ProgramResultIsMergedAndKeepsTransparency) {
  const fs::path exe = write_fake_program(at("ai"));
  for (bool translucent : {false, true}) {
    Picture8 src = filled(4, 6, {200, 40, 40, 255});
    if (translucent) src(1, 2, 3) = 254;
    save(src, at("src.png"));
    save(doubled(vexel_svg::upscale::detail::over_white(src)), at("ai/reply.png"));
    const auto out = up::detail::upscale_with(at("src.png"), {exe, {}});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->parent_path(), at("tmp"));
    const Picture8 got = vexel_svg::tracer::load_rgba8(*out, false);
    EXPECT_EQ(got.height(), 8);
    EXPECT_EQ(got.width(), 12);
    EXPECT_EQ(got(0, 0, 0), 200);
    vexel_svg::tracer::detail::ensure_vips();
    EXPECT_EQ(vips::VImage::new_from_file(out->c_str()).bands(), translucent ? 4 : 3);
    if (translucent) {
      EXPECT_LT(got(2, 4, 3), 255);
    }
    fs::remove(*out);
    EXPECT_TRUE(temp_listing().empty());
  }
}

TEST_F(AiUpscale, FallsBackInProcessButNeverRetriesAWrongSize) {
  const Picture8 src = filled(3, 3, {0, 0, 255, 255});
  save(src, at("src.png"));
  int in_process_calls = 0;
  auto in_process = [&](const Picture8& rgb) {
    ++in_process_calls;
    return doubled(rgb);
  };

  // The program leaves its output empty: the in-process upscaler does the work.
  const fs::path exe = write_fake_program(at("ai"));
  auto out = up::detail::upscale_with(at("src.png"), {exe, in_process});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(in_process_calls, 1);
  fs::remove(*out);

  // The program answers four times the size: no result, no in-process attempt, nothing left.
  save(doubled(vexel_svg::upscale::detail::over_white(src), 4), at("ai/reply.png"));
  in_process_calls = 0;
  EXPECT_FALSE(up::detail::upscale_with(at("src.png"), {exe, in_process}).has_value());
  EXPECT_EQ(in_process_calls, 0);
  EXPECT_TRUE(temp_listing().empty());

  // No upscaler at all: nothing is created; an unreadable source: the result file is removed.
  EXPECT_FALSE(up::detail::upscale_with(at("src.png"), {}).has_value());
  put(at("bad.png"), "nope");
  EXPECT_FALSE(up::detail::upscale_with(at("bad.png"), {std::nullopt, in_process}).has_value());
  EXPECT_TRUE(temp_listing().empty());
}

TEST_F(AiUpscale, ProgramFolderNeedsModelsAndNeverTheCurrentFolder) {
  const char* old = std::getenv("NIMBAL_UPSCALER");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const fs::path cwd = fs::current_path();

  put(at(std::string(up::PROGRAM)), "#!/bin/sh\n");
  fs::create_directories(at("models"));
  fs::current_path(dir_);
  ::unsetenv("NIMBAL_UPSCALER");
  EXPECT_FALSE(up::_exe().has_value());  // planted in the current folder: ignored
  ::setenv("NIMBAL_UPSCALER", "", 1);
  EXPECT_FALSE(up::_exe().has_value());  // empty is the same as unset
  ::setenv("NIMBAL_UPSCALER", ".", 1);
  EXPECT_EQ(up::_exe(), dir_ / "." / std::string(up::PROGRAM));  // named on purpose: found

  fs::create_directories(at("up"));
  put(at("up") / std::string(up::PROGRAM), "#!/bin/sh\n");
  ::setenv("NIMBAL_UPSCALER", at("up").c_str(), 1);
  EXPECT_FALSE(up::_exe().has_value());  // no "models" beside it
  fs::create_directories(at("up/models"));
  EXPECT_EQ(up::_exe(), at("up") / std::string(up::PROGRAM));

  fs::current_path(cwd);
  if (saved) ::setenv("NIMBAL_UPSCALER", saved->c_str(), 1);
  else ::unsetenv("NIMBAL_UPSCALER");
}

TEST(AiUpscaleProbe, LibraryLoadsByName) {
  EXPECT_TRUE(up::detail::library_loads("libc.so.6"));
  EXPECT_FALSE(up::detail::library_loads("libnimbal-no-such-library.so.1"));
  EXPECT_EQ(up::_vulkan_present(), up::_vulkan_present());
  if (!up::_vulkan_present()) {
    EXPECT_FALSE(up::_program().has_value());
  }
}

TEST(TrueColours, PullsSmallDriftBackOntoTheSource) {
  struct Case {
    std::vector<std::uint8_t> block;  // four RGB pixels: (0,0), (0,1), (1,0), (1,1)
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {110, 95, 100},
       {110, 95, 100, 110, 95, 100, 110, 95, 100, 110, 95, 100}},
      {{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {112, 100, 100},
       {112, 100, 100, 112, 100, 100, 112, 100, 100, 112, 100, 100}},
      {{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {113, 100, 100},
       {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {{100, 50, 50, 100, 50, 50, 100, 50, 50, 101, 50, 50}, {88, 50, 50},
       {100, 50, 50, 100, 50, 50, 100, 50, 50, 101, 50, 50}},
      {{100, 50, 50, 100, 50, 50, 100, 50, 50, 101, 50, 50}, {89, 50, 50},
       {89, 50, 50, 89, 50, 50, 89, 50, 50, 90, 50, 50}},
      {{250, 0, 0, 250, 0, 0, 250, 0, 0, 246, 0, 0}, {255, 0, 0},
       {255, 0, 0, 255, 0, 0, 255, 0, 0, 252, 0, 0}},
  };
  for (const Case& c : cases) {
    Picture8 big(2, 2, 3), small(1, 1, 3);
    std::copy(c.block.begin(), c.block.end(), big.data());
    std::copy(c.source.begin(), c.source.end(), small.data());
    const Picture8 got = up::_true_colours(big, small);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), c.want) << int(c.source[0]);
  }
  EXPECT_THROW(up::_true_colours(Picture8(5, 4, 3), Picture8(2, 2, 3)), core::ValueError);
}

// A stand-in network: doubles by repetition (or answers a constant), records every window.
class FakeNet : public up::detail::Network {
 public:
  struct Log {
    std::vector<std::pair<int, int>> windows;  // (w, h) per tile
    int threads = 0;
    bool model_loaded = false;
  };
  FakeNet(Log& log, int param_status, int extract_status, std::optional<float> constant)
      : log_(log), param_(param_status), extract_(extract_status), constant_(constant) {}
  int load_param(const std::string&) override { return param_; }
  int load_model(const std::string&) override {
    log_.model_loaded = true;
    return 0;
  }
  int extract(const std::vector<float>& chw, int w, int h, std::vector<float>& out) override {
    log_.windows.emplace_back(w, h);
    out.assign(std::size_t(12) * w * h, 0.0f);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 2 * h; ++i)
        for (int j = 0; j < 2 * w; ++j)
          out[(std::size_t(c) * 2 * h + i) * 2 * w + j] =
              constant_ ? *constant_ : chw[(std::size_t(c) * h + i / 2) * w + j / 2];
    return extract_;
  }

 private:
  Log& log_;
  int param_, extract_;
  std::optional<float> constant_;
};

up::Picture8 run_tiles(const up::Picture8& rgb, FakeNet::Log& log, int param = 0, int extract = 0,
                       std::optional<float> constant = std::nullopt) {
  return up::detail::tiled_double(
      rgb,
      [&](int threads) {
        log.threads = threads;
        return std::make_unique<FakeNet>(log, param, extract, constant);
      },
      "m.param", "m.bin");
}

TEST(InProcess, TilesCoverThePictureExactlyOnce) {
  Picture8 rgb(500, 193, 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t((i * 7919) % 251);
  FakeNet::Log log;
  const Picture8 got = run_tiles(rgb, log);
  EXPECT_EQ(got, doubled(rgb));
  // Rows: windows 0..204, 180..396, 372..500; columns: 0..193, 180..193.
  EXPECT_EQ(log.windows, (std::vector<std::pair<int, int>>{
                             {193, 204}, {13, 204}, {193, 216}, {13, 216}, {193, 128}, {13, 128}}));
  EXPECT_GE(log.threads, 1);
  EXPECT_LE(log.threads, 8);

  FakeNet::Log one;
  EXPECT_EQ(run_tiles(filled(192, 192, {5, 6, 7}), one), filled(384, 384, {5, 6, 7}));
  EXPECT_EQ(one.windows.size(), 1u);
}

TEST(InProcess, FailuresAndOutputConversion) {
  FakeNet::Log log;
  try {
    run_tiles(filled(4, 4, {0, 0, 0}), log, /*param=*/-1);
    ADD_FAILURE();
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "model not loaded");
  }
  EXPECT_FALSE(log.model_loaded);
  try {
    run_tiles(filled(4, 4, {0, 0, 0}), log, 0, /*extract=*/-100);
    ADD_FAILURE();
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "ncnn failed");
  }
  const std::pair<float, std::uint8_t> conv[] = {{0.998f, 254}, {0.999f, 255}, {-0.2f, 0}, {1.5f, 255}};
  for (auto [v, want] : conv) {
    FakeNet::Log l;
    EXPECT_EQ(run_tiles(filled(1, 1, {0, 0, 0}), l, 0, 0, v)[0], want) << v;
  }
  EXPECT_EQ(up::detail::ncnn_threads(4), 4);
  EXPECT_EQ(up::detail::ncnn_threads(16), 8);
  EXPECT_EQ(up::detail::ncnn_threads(0), 1);
}

}  // namespace
