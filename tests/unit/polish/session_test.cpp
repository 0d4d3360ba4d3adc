/*
 * Checks what the editor receives on opening an SVG: `po::open_svg` turns the file into one JSON
 * record with the board, the stamp, a preview, object rows, groups and cleanup candidates. The
 * session tests write small documents into the fixture's folder, open them and compare the record.
 * Object ids tie it together: rows, candidates and preview paths share the names o0, o1 and so on,
 * which a save takes back. `po::stamp`, `po::counts` and the helpers that split a path as text are
 * checked beside it. Where values go through `core::dumps`, the number format and key order are
 * fixed too.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "fixture.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;

class Session : public Folder {};

// The pointer leads into s, so the session must outlive it. It is null when no row has the id.
const core::Json* row_of(const core::Json& s, const std::string& id) {
  for (const auto& r : s["objects"])
    if (r["id"] == id) return &r;
  return nullptr;
}

TEST_F(Session, RecordKeysRowsAndPreview) {
  // A ring (one object of two subpaths) and a stroke on a 1000 x 1000 board (unit 1).
  const SvgShape ring{"#aa0000", {rect(100, 100, 200, 200), rect(120, 120, 180, 180, true)}};
  // The line is 100 long, so there and back is 200, and 200 x 2.5 gives the area of 500 expected
  // below.
  const SvgShape line{"#0000ff", {{{300, 300}, {Segment::line({400, 300})}}}, 2.5};
  const fs::path p = put("pic.svg", document({ring, line}, 1000, 1000));
  const core::Json s = po::open_svg(p);

  std::vector<std::string> keys;
  // Compared as a sequence, so the record must keep its keys in the order they were added; a
  // sorted map would start with candidates.
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "w", "h", "unit", "stamp", "svg", "objects",
                                            "groups", "candidates", "file", "folder"}));
  // The hole is taken off the outline: 100 x 100 - 60 x 60 = 6400. Anchors count both subpaths, 4
  // + 4, while the box is that of the outline.
  EXPECT_EQ(core::dumps(s["objects"][0]),
            "{\"id\": \"o0\", \"fill\": \"#AA0000\", \"group\": 0, \"anchors\": 8, "
            "\"box\": [100.0, 100.0, 200.0, 200.0], \"area\": 6400.0, \"stroke\": false}");
  // A stroke's area is its closed polyline length (there and back) times its width.
  EXPECT_EQ(core::dumps((*row_of(s, "o1"))["area"]), "500.0");
  EXPECT_EQ((*row_of(s, "o1"))["stroke"], true);
  EXPECT_EQ(s["stamp"], po::stamp(p));
  EXPECT_EQ(s["file"], "pic.svg");
  EXPECT_EQ(s["folder"], dir_.string());

  const std::string& svg = s["svg"].get_ref<const std::string&>();
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000.0 1000.0\">",
                      0),
            0u);
  // Two subpaths need the evenodd rule to show the hole; the next test checks that a single
  // subpath carries no fill-rule.
  EXPECT_NE(svg.find("<path id=\"o0\" d=\"" + vexel_svg::path_data(ring.subpaths) +
                     "\" fill=\"#AA0000\" fill-rule=\"evenodd\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<path id=\"o1\" d=\"" + vexel_svg::path_data(line.subpaths, 100, true) +
                     "\" fill=\"none\" stroke=\"#0000FF\" stroke-width=\"2.5\" "
                     "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"),
            std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 10), "</g></svg>");
}

TEST_F(Session, UnitAndDocumentsWithoutOrWithOneObject) {
  const fs::path empty = put("empty.svg", document({}, 1024, 768));
  const core::Json s = po::open_svg(empty);
  // The unit comes from the 1024 side, not the 768 one: 1024 / 1000 = 1.024. A 1000 x 1000 board
  // therefore has unit 1.
  EXPECT_EQ(core::dumps(s["unit"]), "1.024");
  // A board without objects still gets its one group, so the preview is a complete SVG with an
  // empty g0.
  EXPECT_EQ(s["svg"],
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1024.0 768.0\">"
            "<g id=\"g0\" data-name=\"artwork\"></g></svg>");
  EXPECT_EQ(core::dumps(s["groups"]), "[\"artwork\"]");
  EXPECT_TRUE(s["objects"].empty());
  EXPECT_TRUE(s["candidates"].empty());

  const fs::path one = put("one.svg", document({SvgShape{"#123456", {rect(0, 0, 50, 50)}}}, 100, 100));
  const core::Json t = po::open_svg(one);
  EXPECT_EQ(core::dumps(t["groups"]), "[\"artwork\"]");
  EXPECT_EQ(t["objects"][0]["group"], 0);
  EXPECT_EQ(t["svg"].get<std::string>().find(" fill-rule"), std::string::npos);
}

TEST_F(Session, CleanupCandidatesAtTheirThresholds) {
  // Unit 1: a dot is below 2 x 2, a splinter thinner than 0.8 and below 40 in area.
  struct Case {
    const char* name;
    SvgShape sh;
    const char* why;  // "" for no candidate
  };
  // The limits are strict, so a side of exactly 2 is no dot. Both thin shapes are 0.5 high: 30 x
  // 0.5 = 15 is below 40 and listed, 190 x 0.5 = 95 is not. In the holed shape 20 x 20 = 400 loses
  // 2 x (18 x 14) = 504, and the negative rest counts as 0. The tiny stroke would be small enough
  // for a dot but is not proposed.
  const Case cases[] = {
      {"exactly 2 x 2", SvgShape{"#000000", {rect(10, 10, 12, 12)}}, ""},
      {"1.9 x 1.9", SvgShape{"#000000", {rect(10, 10, 11.9, 11.9)}}, "titik kecil"},
      {"thin and small", SvgShape{"#000000", {rect(10, 10, 40, 10.5)}}, "serpihan tipis"},
      {"thin but large", SvgShape{"#000000", {rect(10, 10, 200, 10.5)}}, ""},
      // Two crossing holes larger in total than their outline: area 0, so a dot.
      {"holes eat the ring", SvgShape{"#000000", {rect(10, 10, 30, 30), rect(11, 11, 29, 25),
                                                  rect(11, 15, 29, 29)}},
       "titik kecil"},
      {"tiny stroke", SvgShape{"#000000", {{{5, 5}, {Segment::line({5.5, 5})}}}, 0.1}, ""},
  };
  for (const Case& c : cases) {
    // A large far square keeps the board's layer groups ordinary.
    const SvgShape big{"#FFEEDD", {rect(500, 500, 900, 900)}};
    const fs::path p = put("c.svg", document({big, c.sh}, 1000, 1000));
    const core::Json s = po::open_svg(p);
    std::string why;
    // Reasons are joined, so a shape listed twice would give a longer text and fail. The big
    // square is o0 and left out.
    for (const auto& cand : s["candidates"])
      if (cand["id"] != "o0") why += cand["why"].get<std::string>();
    EXPECT_EQ(why, c.why) << c.name;
  }
}

TEST_F(Session, OpenSaveUnchangedOpenGivesTheSameSession) {
  // A compound fill of two separate squares opens as two objects and is written back as two.
  const SvgShape two{"#336699", {rect(10, 10, 100, 100), rect(300, 300, 400, 420)}};
  const SvgShape ring{"#CC0000", {rect(500, 500, 700, 700), rect(550, 550, 650, 650, true)}};
  const fs::path p = put("r.svg", document({two, ring}, 1024, 768));
  const core::Json first = po::open_svg(p);
  // The two separate squares count as two and the ring as one, since its hole lies inside its
  // outline.
  ASSERT_EQ(first["objects"].size(), 3u);
  // Saves in place with the stamp from opening, which is accepted because the file has not changed
  // since.
  po::save(p, {}, std::nullopt, {"svg"}, first["stamp"].get<std::string>());
  const core::Json again = po::open_svg(p);
  // Objects, preview and groups are compared, but not the stamp, which contains the modification
  // time and so may change with the rewrite.
  EXPECT_EQ(again["objects"], first["objects"]);
  EXPECT_EQ(again["svg"], first["svg"]);
  EXPECT_EQ(again["groups"], first["groups"]);
  EXPECT_EQ(po::counts(p).paths, 3);
}

TEST_F(Session, ReadingFailures) {
  // Puts the error's type name before its text, so that a right message under a wrong type fails
  // too.
  auto message = [](const fs::path& p) {
    try {
      po::open_svg(p);
    } catch (const core::Error& e) {
      return std::string(e.type_name()) + ": " + e.what();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(at("gone.svg")),
            "FileNotFoundError: [Errno 2] No such file or directory: '" + at("gone.svg").string() +
                "'");
  // Positions count from zero: the three characters before the bad byte take 0 to 2.
  EXPECT_EQ(message(put("bad.svg", "<sv\xff")),
            "ValueError: 'utf-8' codec can't decode byte 0xff in position 3: invalid start byte");
  EXPECT_EQ(message(put("nobox.svg", "<svg></svg>")), "ValueError: no viewBox");
  EXPECT_EQ(message(put("zero.svg", document({}, 0, 0))), "ValueError: viewBox berukuran nol");
  // Numbers beyond the double range read as infinity; the session's measures and layer groups
  // cannot work with them, so the document is refused as a bad size or bad path data.
  const std::string huge = "1" + std::string(400, '0');
  const SvgShape square{"#000000", {rect(1, 1, 5, 5)}};
  // Path data is written relative to the start point, here (1, 1): the control point (2, 7)
  // becomes c1,6 and the stroke's end (5, 9) becomes l4,8. The table below searches for these
  // texts.
  const SvgShape curve{"#000000", {{{1, 1}, {Segment::cubic({2, 7}, {3, 3}, {5, 5})}}}};
  const SvgShape stroke{"#000000", {{{1, 1}, {Segment::line({5, 9})}}}, 1.0};
  // The document of `sh` on a 10 x 10 board, its number `from` written as `to`.
  auto with = [](const SvgShape& sh, const std::string& from, const std::string& to) {
    std::string text = document({sh}, 10, 10);
    const std::size_t at = text.find(from);
    // An ASSERT would need a plain return, which a lambda that returns text cannot have. The next
    // line hands back the unchanged text instead, because replace at npos would throw.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // The number replaces one value at a time, on the board, in a fill and in a stroke. The control
  // point also gets a minus sign, so negative infinity is covered.
  const Case cases[] = {
      {"endless width", with(square, "viewBox=\"0 0 10", "viewBox=\"0 0 " + huge),
       "ValueError: ukuran artboard tidak valid"},
      {"endless height", with(square, " 10\"", " " + huge + "\""),
       "ValueError: ukuran artboard tidak valid"},
      {"endless coordinate", with(square, "M1,1", "M" + huge + ",1"),
       "ValueError: data path berisi angka yang tidak valid"},
      {"endless control point", with(curve, "c1,6", "c1,-" + huge),
       "ValueError: data path berisi angka yang tidak valid"},
      {"endless stroke end", with(stroke, "l4,8", "l4,1e999"),
       "ValueError: data path berisi angka yang tidak valid"},
  };
  for (const Case& c : cases) {
    const fs::path p = put("endless.svg", c.text);
    EXPECT_EQ(message(p), c.error) << c.what;
    // Opening an SVG as a job counts it first: the same refusal, before anything is listed.
    EXPECT_THROW(po::counts(p), core::ValueError) << c.what;
  }
}

TEST_F(Session, StampAndCounts) {
  const fs::path p = put("s.svg", document({SvgShape{"#abcdef", {rect(0, 0, 5, 5)}},
                                            SvgShape{"#ABCDEF", {rect(10, 10, 20, 20)}},
                                            SvgShape{"#000000", {rect(30, 30, 40, 40)}, 1.0}},
                                           100, 100));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The cast comes before the multiplication, so the product is formed in 64 bits even where
  // time_t is narrower.
  const long long ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  EXPECT_EQ(po::stamp(p), std::to_string(ns) + ":" + std::to_string(st.st_size));
  // A file that does not exist throws; there is no empty stamp to mistake for a real one.
  EXPECT_THROW(po::stamp(at("none")), core::FileNotFoundError);
  const po::Counts c = po::counts(p);
  // The stroke counts as a path like the two fills, and its #000000 is the second colour beside
  // the shared #abcdef.
  EXPECT_EQ(c.paths, 3);
  EXPECT_EQ(c.colors, 2);  // letter case does not make a colour
  EXPECT_GT(c.anchors, 0);
}

TEST(SessionPaths, NameAndFolderOfTextPaths) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  // Paths are split as text, so none of these files has to exist. A bare name lies in ".", a file
  // at the root keeps "/", and doubled slashes and "." parts drop out of the folder.
  const Case cases[] = {{"x.svg", "x.svg", "."},
                        {"a/b/x.svg", "x.svg", "a/b"},
                        {"/x.svg", "x.svg", "/"},
                        {"a//./b/x.svg", "x.svg", "a/b"}};
  for (const Case& c : cases) {
    EXPECT_EQ(po::detail::path_name(c.path), c.name) << c.path;
    EXPECT_EQ(po::detail::path_parent(c.path), c.folder) << c.path;
  }
}

}  // namespace
