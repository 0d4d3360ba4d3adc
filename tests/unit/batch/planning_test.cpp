/*
 * Checks how a batch gets from the paths a user names to a list of jobs, and how its results are
 * logged. find_images pairs each picture with a base folder, and plan_jobs mirrors the path below
 * that base into the output folder, settling name clashes, skipping outputs that exist and
 * refusing previews that would land among source pictures. The tests of files run in a fresh
 * current folder, so the expected paths can stay short and relative. Further tests cover the
 * choice of worker count and the batch log, which is read back as raw text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "vexel_svg/batch/batch_detail.hpp"

using namespace vexel_svg::batch;
namespace fs = std::filesystem;

namespace {
// A failure result as the unit of work builds it: the first five fields only.
JobResult failure(std::string src, std::string dst, std::string msg, double secs) {
  // The ok field keeps its default, and the log tests below rely on that to get the status
  // "error".
  JobResult r;
  r.src = std::move(src);
  r.dst = std::move(dst);
  r.message = std::move(msg);
  r.seconds = secs;
  return r;
}
}  // namespace

TEST(Pictures, SuffixRuleAndKinds) {
  // The last suffix decides, in any letter case: "logo.final.png" is a picture and
  // "picture.png.bak" is not. A leading dot starts a name rather than a suffix, so ".png" alone
  // does not count.
  const std::pair<const char*, bool> cases[] = {
      {"Photo.PNG", true},   {"scan.Tiff", true},  {"art.JPEG", true},       {"logo.final.png", true},
      {"a.gif", true},       {"b.webp", true},     {"c.bmp", true},          {"notes.txt", false},
      {"icon.svg", false},   {"picture.png.bak", false}, {".png", false},   {"logo.", false},
      {"png", false},
  };
  for (auto [name, pic] : cases) EXPECT_EQ(is_picture_name(name), pic) << name;
}

TEST(Records, JobResultDefaultsAndRoundTrip) {
  JobResult fail = failure("a.png", "o/a.svg", "ValueError: x", 0.5);
  EXPECT_EQ(fail.paths + fail.anchors + fail.colors + fail.icons, 0);
  EXPECT_EQ(fail.preset, "");
  EXPECT_FALSE(fail.tips.has_value());
  EXPECT_EQ(fail.kind, core::ErrorKind::other);
  JobResult ok{"dír/ä.png", "o/ä.svg", true, "ok", 3.25, 14, 212, 5, 6, "illustration",
               std::vector<std::string>{}};
  JobResult oom = failure("b.png", "o/b.svg", "MemoryError", 1.0);
  oom.kind = core::ErrorKind::out_of_memory;
  for (const auto& r : {fail, ok, oom}) {
    // Going through text and not just a JSON object also tests the accented paths, the absent tips
    // and the error kind as they are written out and parsed.
    auto back = JobResult::from_json(core::Json::parse(r.to_json().dump()));
    EXPECT_EQ(back, r);
  }
  EXPECT_TRUE(JobResult::from_json(ok.to_json()).tips->empty());  // an empty list stays a list
  std::vector<std::string> keys;
  // The object needs a name: items() refers to it, and a temporary made in the loop header could
  // be gone before the first key is read.
  const core::Json j = ok.to_json();
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The keys are not in alphabetical order, so this holds only while the JSON type keeps the order
  // of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"src", "dst", "ok", "message", "seconds", "paths",
                                            "anchors", "colors", "icons", "preset", "tips",
                                            "kind"}));
}

using Planning = TempDir;

TEST_F(Planning, FindImagesOrdersByComponentAndKeepsRelativePaths) {
  touch("in/B.png");
  touch("in/a.png");
  touch("in/a/z.png");
  touch("in/.hidden.png");
  touch("in/notes.txt");
  touch("single.jpg");
  // "./in//" is reduced to "in", while the missing file and the text file are left out without an
  // error.
  auto found = find_images({"./in//", "single.jpg", "missing.png", "in/notes.txt"}, true);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& [p, b] : found) got.push_back({p.string(), b.string()});
  // Paths are compared component by component: "a" sorts before "a.png", so in/a/z.png comes
  // first. Comparing whole strings would reverse the two, because a dot sorts before a slash.
  // Capital B precedes small a, and a file named directly has its own folder as base.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"in/.hidden.png", "in"},
                                                                   {"in/B.png", "in"},
                                                                   {"in/a/z.png", "in"},
                                                                   {"in/a.png", "in"},
                                                                   {"single.jpg", "."}}));
  // Without recursion the subfolder is not entered; a picture named twice is listed twice.
  auto flat = find_images({"in", "in/a.png"}, false);
  // The folder gives .hidden.png, B.png and a.png, and the file named directly is the fourth.
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(flat[3].first, "in/a.png");
  EXPECT_EQ(flat[3].second, "in");
}

TEST_F(Planning, NamesMirrorSubfoldersAndNeverCollide) {
  touch("d/icons/a.png");
  touch("d/logo.jpg");
  touch("d/logo.png");
  touch("d/logo.webp");
  touch("e/logo.png");
  auto images = find_images({"d"}, true);
  images.push_back({"d/icons/a.png", "d/icons"});  // the same picture named as a file
  images.push_back({"d/icons/a.png", "d/icons"});  // ... and once more
  images.push_back({"e/logo.png", "e"});           // a third logo.png: "logo.png.svg" is taken
  // Each picture first tries its plain name, then its name with the old suffix kept, then a
  // number. For e/logo.png both O/logo.svg and O/logo.png.svg are taken, which leaves "logo.png
  // (2).svg". The picture named as a file has d/icons as its base, so it lands directly in O.
  Plan plan = plan_jobs(images, "O");
  std::vector<std::string> dsts;
  for (auto& j : plan.jobs) dsts.push_back(j.dst.string());
  EXPECT_EQ(dsts, (std::vector<std::string>{"O/icons/a.svg", "O/logo.svg", "O/logo.png.svg",
                                            "O/logo.webp.svg", "O/a.svg", "O/a.png.svg",
                                            "O/logo.png (2).svg"}));
  std::set<std::string> unique(dsts.begin(), dsts.end());
  EXPECT_EQ(unique.size(), dsts.size());
  EXPECT_TRUE(plan.skipped.empty());
}

TEST_F(Planning, TheOutputTreeIsNeverSearched) {
  touch("in/a.png");
  touch("in/sub/b.png");
  touch("in/out/a.jpg");      // the previews of an earlier run into in/out
  touch("in/out/sub/b.jpg");
  touch("in/outside/c.png");  // a sibling that merely starts alike
  const std::vector<std::string> pictures = {"in/a.png", "in/outside/c.png", "in/sub/b.png"};
  // Three spellings of one folder: the output has to be recognised by its place, not by its text.
  for (const char* out : {"in/out", "./in/../in/out/", "in/out/."}) {
    std::vector<std::string> found;
    for (auto& [p, base] : find_images({"in"}, true, fs::path(out))) found.push_back(p.string());
    EXPECT_EQ(found, pictures) << out;
  }
  // Elsewhere, or the input folder itself: everything is searched.
  EXPECT_EQ(find_images({"in"}, true, fs::path("elsewhere")).size(), 5u);
  // An output equal to the input must not be left out of the search, or nothing would be found.
  // The five are the three pictures and the two old previews.
  EXPECT_EQ(find_images({"in"}, true, fs::path("in")).size(), 5u);
}

TEST_F(Planning, ExistingOutputsAreSkippedButKeepTheirName) {
  touch("d/logo.png");
  touch("d/logo.webp");
  touch("d/x.png");
  touch("O/logo.svg");
  fs::create_directories("O/x.svg");  // a folder in the way counts as existing
  auto images = find_images({"d"});
  Plan plan = plan_jobs(images, "O");
  ASSERT_EQ(plan.jobs.size(), 1u);
  // The skipped logo.png still holds O/logo.svg, so logo.webp gets the longer name, just as it
  // would in a run where nothing existed yet.
  EXPECT_EQ(plan.jobs[0], (Job{"d/logo.webp", "O/logo.webp.svg"}));
  EXPECT_EQ(plan.skipped, (std::vector<fs::path>{"d/logo.png", "d/x.png"}));
  EXPECT_EQ(plan_jobs(images, "O", true).jobs.size(), 3u);  // overwrite never skips

  fs::remove("O/logo.svg");
  touch("O/logo.eps");
  // Only the formats asked for are looked up: a leftover logo.eps is ignored for SVG alone, but
  // causes a skip once EPS is wanted too.
  EXPECT_EQ(plan_jobs({{"d/logo.png", "d"}}, "O", false, {"svg"}).skipped.size(), 0u);
  EXPECT_EQ(plan_jobs({{"d/logo.png", "d"}}, "O", false, {"svg", "eps"}).skipped.size(), 1u);
  EXPECT_TRUE(plan_jobs({}, "O").jobs.empty());
}

TEST_F(Planning, PreviewsIntoSourceFoldersAreRefused) {
  touch("a/b/p.png");
  touch("a/b/b/q.png");
  touch("pics/p.png");
  const std::string msg =
      "JPG pratinjau tidak bisa disimpan di folder gambar sumber (pics/). Pilih folder output di luar folder gambar.";
  // A refusal comes back as the message itself, naming the folder as it was typed; no value means
  // the previews are allowed.
  EXPECT_EQ(previews_refused({"pics"}, "pics/"), msg);
  EXPECT_TRUE(previews_refused({"pics/p.png"}, "./pics").has_value());
  EXPECT_TRUE(previews_refused({"pics/none.png"}, "pics").has_value());  // missing: its folder
  // A folder below the source is allowed in a flat run and refused in a recursive one, which the
  // third argument stands for.
  EXPECT_FALSE(previews_refused({"pics"}, "pics/out").has_value());
  EXPECT_TRUE(previews_refused({"pics"}, "pics/out", true).has_value());
  // A shared beginning of the name does not make pics2 part of pics.
  EXPECT_FALSE(previews_refused({"pics"}, "pics2", true).has_value());
  // The output a lies above the source a/b, not inside it, so this first check lets it through.
  EXPECT_FALSE(previews_refused({"a/b"}, "a", true).has_value());
  // Accepted up front, but the subfolder's pictures would mirror into a/b, which holds pictures.
  auto images = find_images({"a/b"}, true);
  try {
    // With a/b as base, a/b/b/q.png becomes b/q below the output a, so its preview would be
    // a/b/q.jpg, right beside the source p.png.
    plan_jobs(images, "a", false, {"svg", "jpg"});
    // Reached only when nothing was thrown, since a missing exception would otherwise pass
    // unnoticed.
    ADD_FAILURE() << "no refusal";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "JPG pratinjau tidak bisa disimpan di folder gambar sumber (a/b). Pilih folder output di luar folder gambar.");
  }
  // The same plan with EPS goes through, so it is the JPG format that brings the refusal.
  EXPECT_NO_THROW(plan_jobs(images, "a", false, {"svg", "eps"}));
}

TEST_F(Planning, InsideComparesPlaces) {
  fs::create_directories("photos/sub");
  fs::create_directories("photos2");
  // The link resolves to photos, so link/sub counts as inside it although the two paths share no
  // text at the start.
  fs::create_directory_symlink("photos", "link");
  EXPECT_TRUE(_inside("photos", "photos"));
  EXPECT_TRUE(_inside("photos/sub/x", "photos"));
  EXPECT_TRUE(_inside("link/sub", "photos"));
  EXPECT_TRUE(_inside("photos/../photos/sub", "./photos"));
  // Comparing the paths as plain strings would accept this one, because "photos2" begins with
  // "photos".
  EXPECT_FALSE(_inside("photos2", "photos"));
  EXPECT_FALSE(_inside("photos", "photos/sub"));
}

TEST(WorkerCount, ProcessorsAndFreeMemory) {
  // One processor is left free, at most 6 workers are used and at least 1: 8 processors would give
  // 7 and are capped at 6. Little memory lowers the number further, as with 4 processors and 2.9,
  // which give 2 instead of 3. An unknown memory figure sets no limit, while an unknown processor
  // count gives 1.
  struct Case {
    std::optional<unsigned> cpus;
    std::optional<double> ram;
    int want;
  } cases[] = {{8, 12.7, 6}, {16, std::nullopt, 6}, {4, 2.9, 2},  {4, 16.0, 3},
               {2, 8.0, 1},  {1, 8.0, 1},           {12, 0.8, 1}, {std::nullopt, 4.0, 1},
               {3, std::nullopt, 2}, {0u, std::nullopt, 1}};
  for (auto& c : cases) EXPECT_EQ(workers_for(c.cpus, c.ram), c.want);
  int n = default_workers();
  // The result depends on the machine running the test, so only its range can be checked.
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 6);
}

using Log = TempDir;

TEST_F(Log, HeaderOnceOneLinePerResultAndCsvQuoting) {
  // Without results there is no path to return, and not even the output folder is created.
  EXPECT_FALSE(write_log("out", {}).has_value());
  EXPECT_FALSE(fs::exists("out"));
  JobResult ok{"in/a,b.png", "out/a,b.svg", true, "ok", 3, 14, 212, 5, 0, "", std::vector<std::string>{}};
  // Commas, quotes and line breaks are placed in the paths and the message, because the two are
  // written by different rules.
  JobResult bad = failure("in/say \"hi\".png", "out/x\ny.svg", "Err: \"q\"\nline2\rend", 4.0 / 3);
  auto path = write_log("out", {ok, bad});
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, fs::path("out") / "vexel_svg_log.csv");
  // A second batch into the same folder adds to the log, so its record has to follow the others
  // without another header.
  write_log("out", {ok});
  std::string text = read(*path);
  const std::string header = "time,status,source,svg,seconds,paths,anchors,colors,message\n";
  ASSERT_EQ(text.rfind(header, 0), 0u);
  // The search starts at 1 to pass the header at position 0, so a hit would be a second one.
  EXPECT_EQ(text.find(header, 1), std::string::npos);
  // Strip the time stamps (19 characters) and compare the rest of each record.
  std::string body = text.substr(header.size());
  std::vector<std::string> records;
  size_t pos = 0;
  while (pos < body.size()) {
    // A record ends at a line feed outside double quotes, as CSV readers count rows.
    bool quoted = false;
    size_t end = pos;
    for (; end < body.size(); ++end) {
      // A doubled quote inside a field flips the state twice and leaves it unchanged, so only the
      // outer quotes count.
      if (body[end] == '"') quoted = !quoted;
      if (body[end] == '\n' && !quoted) break;
    }
    // Both the start and the length allow for the 19 characters of the time stamp, so each kept
    // record begins with the comma after it.
    records.push_back(body.substr(pos + 19, end - pos - 19));
    pos = end + 1;
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], ",ok,\"in/a,b.png\",\"out/a,b.svg\",3.00,14,212,5,\"ok\"");
  // The path keeps its line feed and doubles its quotes. In the message double quotes become
  // single ones and the line feed becomes a space, while the carriage return stays. The time 4 / 3
  // is written as 1.33.
  EXPECT_EQ(records[1], ",error,\"in/say \"\"hi\"\".png\",\"out/x\ny.svg\",1.33,0,0,0,\"Err: 'q' line2\rend\"");
  EXPECT_EQ(records[2], records[0]);
}

TEST_F(Log, TheHeaderGoesIntoAnEmptyFileOnly) {
  // An empty log (left by a batch whose append failed) gets the header, so its rows never stand
  // without one; a file with content gets none, whatever its first line holds.
  const std::string header = "time,status,source,svg,seconds,paths,anchors,colors,message\n";
  touch("out/vexel_svg_log.csv", "");
  write_log("out", {failure("a.png", "out/a.svg", "x", 0)});
  EXPECT_EQ(read("out/vexel_svg_log.csv").rfind(header, 0), 0u);
  touch("other/vexel_svg_log.csv", "something else\n");
  write_log("other", {failure("a.png", "other/a.svg", "x", 0)});
  // The added row starts with a time stamp, so these words could come only from a header.
  EXPECT_EQ(read("other/vexel_svg_log.csv").find("time,status"), std::string::npos);
}

TEST_F(Log, ALinkOrAPipeInThePlaceOfTheLogIsRefusedAndWhatItPointsToIsUntouched) {
  touch("elsewhere.txt", "precious\n");
  fs::create_directories("out");
  // A relative link target counts from the folder of the link, so this leads from out back to
  // elsewhere.txt.
  fs::create_symlink("../elsewhere.txt", "out/vexel_svg_log.csv");
  try {
    write_log("out", {failure("a.png", "out/a.svg", "x", 0)});
    ADD_FAILURE() << "a link was followed";
  } catch (const core::OSError& e) {
    // The whole text is compared, so it has to give both the reason and the path of the log.
    EXPECT_EQ(core::render_error(e),
              "OSError: the batch log is a symbolic link; it is not followed: "
              "'out/vexel_svg_log.csv'");
  }
  EXPECT_EQ(read("elsewhere.txt"), "precious\n");
  // A dangling link must not create its target either.
  fs::remove("out/vexel_svg_log.csv");
  // The removal above took away the link and not its target. This one points to a file that does
  // not exist, which opening for writing would normally create.
  fs::create_symlink("../created.txt", "out/vexel_svg_log.csv");
  EXPECT_THROW(write_log("out", {failure("a.png", "out/a.svg", "x", 0)}), core::OSError);
  EXPECT_FALSE(fs::exists("created.txt"));
  // A named pipe nobody reads would hold the batch up.
  fs::remove("out/vexel_svg_log.csv");
  // Opening a pipe for writing normally waits for a reader, so the refusal has to come without
  // such a wait. The assertion stops the test if no pipe was made, since the last check would then
  // meet no obstacle.
  ASSERT_EQ(::mkfifo("out/vexel_svg_log.csv", 0600), 0);
  EXPECT_THROW(write_log("out", {failure("a.png", "out/a.svg", "x", 0)}), core::OSError);
}
