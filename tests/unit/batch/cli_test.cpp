/*
 * Exercises the command line from parsing to printed results. Most tests build a convert parser
 * with one preset's defaults, parse a short argument list, and inspect either the raw values or
 * the options record and format list made from them. Others call the entry point itself, capturing
 * what it prints and comparing its return code, with a callback standing in for the web command.
 * The last ones run a conversion in a temporary folder and check the lines printed for a finished
 * job.
 */
#include <gtest/gtest.h>

#include "core/argparse.hpp"
#include "fixture.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/cli_detail.hpp"

using namespace vexel_svg;
namespace ap = core::argparse;
namespace fs = std::filesystem;

namespace {

// A convert parser as the command line builds it for the preset.
std::unique_ptr<ap::Parser> convert_parser(const std::string& preset) {
  auto p = std::make_unique<ap::Parser>("nimbalvector convert");
  ap::Option in;
  in.dest = "inputs";
  in.one_or_more = true;
  p->add(in);
  ap::Option out;
  out.flags = {"-o", "--output"};
  out.dest = "output";
  out.required = true;
  p->add(out);
  // The trace options take their defaults from the preset named here, so the preset has to be
  // known before the arguments are parsed.
  cli::_add_trace_args(*p, preset);
  return p;
}

core::Json parse(const std::string& preset, std::vector<std::string> args) {
  // The required input and output go in front, so a test lists only the options it is about.
  args.insert(args.begin(), {"x.png", "-o", "out"});
  return convert_parser(preset)->parse(args);
}

int code_of(const std::vector<std::string>& args, std::string* err = nullptr) {
  try {
    convert_parser("icon")->parse(args);
    // Parsing that succeeds gives -1, which cannot be mistaken for the 0 of a help request. The
    // error text is filled in only when the parser exits.
    return -1;
  } catch (const ap::Exit& e) {
    if (err) *err = e.err;
    return e.code;
  }
}

}  // namespace

TEST(TraceArgs, DefaultsFollowThePreset) {
  // With no options given, every value read below is a default of the preset.
  auto icon = parse("icon", {});
  EXPECT_EQ(icon["tolerance"], 0.35);
  EXPECT_EQ(icon["curve_fit"], "keys");
  EXPECT_EQ(icon["colors"], 1);
  EXPECT_EQ(icon["palette"], "full-tone");
  EXPECT_EQ(icon["drop_specks"], true);
  EXPECT_EQ(icon["fine_palette"], false);
  auto ill = parse("illustration", {});
  EXPECT_EQ(ill["colors"], 85);
  EXPECT_EQ(ill["palette"], "limited");
  EXPECT_EQ(ill["work_size"], 3700);
  EXPECT_EQ(ill["fine_palette"], true);
  EXPECT_EQ(ill["max_path_anchors"], 1500);
  EXPECT_EQ(parse("illustration-medium", {})["colors"], 30);
  EXPECT_EQ(parse("illustration-simple", {})["colors"], 10);
}

TEST(TraceArgs, OptionsRecordFromTheArguments) {
  // Options given by hand replace the preset's values one at a time: colours drop from 85 to 20,
  // while the work size stays at 3700.
  auto o = cli::_options(parse("illustration", {"--no-fine-palette", "--colors", "20"}));
  EXPECT_FALSE(o.fine_palette);
  EXPECT_EQ(o.colors, 20);
  EXPECT_EQ(o.work_size, 3700);
  // When both forms of a switch are given, the later one wins, so the pair is tried in both
  // orders.
  EXPECT_FALSE(cli::_options(parse("icon", {"--groups", "--no-groups"})).groups);
  EXPECT_TRUE(cli::_options(parse("icon", {"--no-groups", "--groups"})).groups);
  // Both spellings switch off the same field, so either one alone has to be enough.
  for (const char* off : {"--fast", "--no-upscale"}) EXPECT_FALSE(cli::_options(parse("icon", {off})).upscale_small);
  EXPECT_TRUE(cli::_options(parse("illustration", {})).upscale_small);
  EXPECT_FALSE(cli::_options(parse("icon", {"--no-speck-colour"})).speck_colour);
  EXPECT_TRUE(cli::_options(parse("icon", {})).speck_colour);
  auto sw = cli::_options(parse("icon", {"--split-icons", "--remove-bg"}));
  EXPECT_TRUE(sw.split_icons && sw.remove_bg);
  // The auto preset parses to ordinary values, with the same tolerance of 0.35 as icon, and the
  // record leaves auto_preset off.
  auto autop = cli::_options(parse("auto", {}));
  EXPECT_FALSE(autop.auto_preset);
  EXPECT_EQ(autop.crisp_edges, 0.0);
  EXPECT_EQ(autop.tolerance, 0.35);
  // Out of range is clamped, not refused; a negative value is a value, not an option.
  auto clamped = cli::_options(parse("icon", {"--colors", "500", "--noise", "-3", "--work-size", "100"}));
  // 500 comes down to the upper limit of 100, -3 goes up to 0, and 100 goes up to the smallest
  // work size of 500.
  EXPECT_EQ(clamped.colors, 100);
  EXPECT_EQ(clamped.noise, 0);
  EXPECT_EQ(clamped.work_size, 500);
}

TEST(TraceArgs, FormatsInFixedOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(cli::_formats(parse("icon", {})), V{"svg"});
  // The order of the result does not follow the order of the flags: --jpg before --eps still gives
  // eps before jpg. The outer parentheses keep the macro from splitting the braced list at its
  // commas.
  EXPECT_EQ(cli::_formats(parse("icon", {"--jpg", "--eps"})), (V{"svg", "eps", "jpg"}));
  EXPECT_EQ(cli::_formats(parse("icon", {"--eps", "--jpg"})), (V{"svg", "eps", "jpg"}));
  EXPECT_EQ(cli::_formats(parse("icon", {"--jpg"})), (V{"svg", "jpg"}));
}

TEST(TraceArgs, HelpShowsThePresetValues) {
  // Only fragments of the help are searched for, so its layout can change as long as the preset's
  // own values are filled in.
  std::string help = convert_parser("illustration")->format_help();
  EXPECT_NE(help.find("Image Trace settings (defaults = the illustration preset):"), std::string::npos);
  EXPECT_NE(help.find("Colors slider 1..100 (default 85)"), std::string::npos);
  EXPECT_NE(help.find("(default True)"), std::string::npos);
  EXPECT_NE(help.find("(default illustration)"), std::string::npos);
  EXPECT_NE(help.find("Output files (the SVG is always written):"), std::string::npos);
  std::string icon = convert_parser("icon")->format_help();
  // The default is printed as a float with its decimal, so a plain 6 would not match.
  EXPECT_NE(icon.find("(default 6.0)"), std::string::npos);  // --shades under icon
  EXPECT_NE(icon.find("--fine-palette, --no-fine-palette"), std::string::npos);
  EXPECT_NE(icon.find("--no-upscale, --fast"), std::string::npos);
}

TEST(Parser, ErrorsAndAbbreviations) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // A fragment that the error text has to contain. The empty one for -h is found in any text, so
    // that case checks the exit code alone.
    std::string err;
  } cases[] = {
      {{"x.png", "-o", "o", "--colors", "2.5"}, 2, "argument --colors: invalid int value: '2.5'"},
      {{"x.png", "-o", "o", "--tolerance", "abc"}, 2, "argument --tolerance: invalid float value: 'abc'"},
      {{"x.png", "-o", "o", "--tolerance", "nan"}, 2, "invalid float value: 'nan'"},
      {{"x.png", "-o", "o", "--engine", "x"}, 2, "invalid choice: 'x' (choose from 'potrace', 'contour')"},
      {{"x.png"}, 2, "the following arguments are required: -o/--output"},
      {{"-o", "o"}, 2, "the following arguments are required: inputs"},
      {{"x.png", "-o"}, 2, "argument -o/--output: expected one argument"},
      {{"x.png", "-o", "o", "--co", "3"}, 2, "ambiguous option: --co could match"},
      {{"x.png", "-o", "o", "--eps=1"}, 2, "ignored explicit argument '1'"},
      {{"x.png", "-o", "o", "-h"}, 0, ""},
  };
  for (auto& c : cases) {
    std::string err;
    EXPECT_EQ(code_of(c.args, &err), c.code);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    if (c.code == 2) {
      // Searching backwards from position 0 can match only at the start, so the usage line has to
      // come before the message.
      EXPECT_EQ(err.rfind("usage: nimbalvector convert", 0), 0u) << err;
    }
  }
  // Unique prefixes and --name=value are accepted.
  auto a = parse("icon", {"--col", "7", "--work=600", "--no-gro"});
  // The table above refuses --co as ambiguous; one more letter leaves --colors as the only match.
  // In the same way --no-gro reaches --no-groups and sets groups to false.
  EXPECT_EQ(a["colors"], 7);
  EXPECT_EQ(a["work_size"], 600);
  EXPECT_EQ(a["groups"], false);
}

TEST(CommandLine, ExitCodesOfTheEntry) {
  // These calls end in the entry point's own argument handling: 0 for help or version, 2 for a
  // command line it refuses. Command names are case-sensitive, and --version is accepted alone but
  // not after convert.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--version"}, 0},
      {{"Web"}, 2},
      {{"--no-browser"}, 2},
      {{"convert", "--version"}, 2},
      {{"--preset", "illustration", "convert", "x", "-o", "y"}, 2},
      {{"convert", "x", "-o", "y", "--preset", "nope"}, 2},
      {{"convert", "-o", "y"}, 2},
      {{"convert", "x"}, 2},
      {{"watch", "in", "-o", "out", "--interval", "soon"}, 2},
      {{"watch", "in", "-o", "out", "--interval", "-1"}, 2},
      {{"watch", "in", "-o", "out", "--interval", "inf"}, 2},
      {{"convert", "-h"}, 0},
      {{"convert", "x", "-o", "y", "--bogus"}, 2},
      // An empty path would mean the current folder.
      {{"convert", "x", "-o", ""}, 2},
      {{"convert", "x", "--output="}, 2},
      {{"convert", "", "-o", "y"}, 2},
      {{"watch", "in", "-o", ""}, 2},
      {{"watch", "", "-o", "y"}, 2},
      {{"watch", "in", "-o", "y", "--done", ""}, 2},
  };
  for (auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The entry point returns its code instead of ending the process. Both streams are collected
    // before the checks, so that a failure message is not swallowed by the capture.
    int code = cli::main(c.args);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Reading the first argument needs a non-empty list, so the call without arguments is tested
    // separately below.
    EXPECT_EQ(code, c.code) << c.args[0] << " " << err;
    if (c.code == 2) {
      EXPECT_NE(err.find("usage: "), std::string::npos);
    }
    if (c.args[0] == "--version") {
      EXPECT_EQ(out, "nimbalVector 1.0.0\n");
    }
  }
  int web_calls = 0;
  bool browser = true, demo = false;
  // Stands in for the web command and records its two switches. The unusual return value of 7
  // shows that the callback's result becomes the exit code.
  cli::Entry entry{[&](bool b, bool d) {
    ++web_calls;
    browser = b;
    demo = d;
    return 7;
  }};
  // No arguments at all means the web command, with the browser on and the demo off.
  EXPECT_EQ(cli::main({}, entry), 7);
  EXPECT_TRUE(browser);
  EXPECT_FALSE(demo);
  // A word the web command does not know is passed over, and the switches on either side of it
  // still take effect.
  EXPECT_EQ(cli::main({"web", "--demo", "ignored", "--no-browser"}, entry), 7);
  EXPECT_FALSE(browser);
  EXPECT_TRUE(demo);
}

using ConvertCommand = TempDir;

TEST_F(ConvertCommand, ARecursiveRunNeverConvertsItsOwnOutputTree) {
  touch("in/a.png");
  touch("in/out/a.jpg");  // the preview of an earlier run into in/out
  ::testing::internal::CaptureStdout();
  // The output folder lies inside the folder searched with -r, so the search would meet the old
  // preview unless that folder is left out.
  const int code = cli::main({"convert", "in", "-r", "-o", "in/out", "-w", "1"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Selesai: 1 berhasil, 0 gagal, 0 dilewati."), std::string::npos) << out;
  EXPECT_TRUE(fs::exists("in/out/a.svg"));
  // Taken as an input, in/out/a.jpg would mirror its place below in and end up in in/out/out.
  EXPECT_FALSE(fs::exists("in/out/out"));
}

TEST(Printer, ResultLines) {
  batch::JobResult ok{"in/sub/logo.png", "out/sub/logo.svg", true, "ok", 3.4, 14, 212, 3, 0, "",
                      std::vector<std::string>{}};
  // Both paths are cut down to their file names, and the seconds are printed with one decimal.
  EXPECT_EQ(cli::result_lines(ok, 2, 5),
            std::vector<std::string>{"[2/5] OK    logo.png -> logo.svg (14 path, 212 anchor, 3.4 detik)"});
  // An icon count above 0 adds its own part to the line, and each tip follows on an indented line
  // of its own.
  ok.icons = 6;
  ok.seconds = 12;
  ok.tips = std::vector<std::string>{"first", "second"};
  EXPECT_EQ(cli::result_lines(ok, 2, 5),
            (std::vector<std::string>{
                "[2/5] OK    logo.png -> logo.svg (14 path, 212 anchor, 6 ikon terpisah, 12.0 detik)",
                "        tips: first", "        tips: second"}));
  ok.icons = 0;
  ok.seconds = 0.04;
  // Tips that are absent print nothing, just like the empty list above, and 0.04 seconds rounds to
  // 0.0.
  ok.tips.reset();
  EXPECT_NE(cli::result_lines(ok, 1, 1)[0].find("(14 path, 212 anchor, 0.0 detik)"), std::string::npos);
  batch::JobResult bad;
  bad.src = "a/b.png";
  bad.dst = "o/b.svg";
  bad.message = "ValueError: boom";
  // A failed job shows its source name and message; the counts, the time and the output name are
  // left out.
  EXPECT_EQ(cli::result_lines(bad, 3, 3), std::vector<std::string>{"[3/3] GAGAL b.png: ValueError: boom"});
}
