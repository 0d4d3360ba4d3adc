/*
 * Exercises saving an edited SVG at two levels: `po::save`, called directly with ids and path
 * edits, and `po::poles_save_files`, which takes a job and a request as JSON and answers with a
 * JSON reply. Each test starts from the same five-square logo.svg in the fixture's folder and then
 * looks at the files on disk, the reply, or both. Refusals are checked by their message and by the
 * bytes left behind. Two tests need a second actor: a thread that waits for a write lock, and a
 * forked child that runs without privileges.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "fixture.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/convert/write_lock.hpp"
#include "vexel_svg/svg/svgread.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;
using core::Json;

// Five squares in a row, o0 .. o4, colours #000000 .. #000004.
std::vector<SvgShape> row() {
  std::vector<SvgShape> out;
  // Square i spans x from 10 + 40i to 40 + 40i, so o2 starts at x 90 and o4 at x 170, the numbers
  // the edit test looks for.
  for (int i = 0; i < 5; ++i)
    out.push_back(SvgShape{"#00000" + std::to_string(i), {rect(10 + 40 * i, 10, 40 + 40 * i, 40)}});
  return out;
}

// Reads the file back from disk and lists the fills in file order. Each square of row() has its
// own colour, so the list tells which squares survived.
std::vector<std::string> fills(const fs::path& p) {
  std::vector<std::string> out;
  for (const SvgShape& s : vexel_svg::read_svg(read_bytes(p)).shapes) out.push_back(s.fill);
  return out;
}

class Save : public Folder {
 protected:
  fs::path result() { return put("logo.svg", document(row(), 400, 100)); }
  // The counts are zero on purpose: a test that finds 4 paths in `r.counts` knows that the number
  // did not come from the job.
  Json job(const fs::path& dst, std::vector<std::string> formats = {"svg"}) {
    return Json{{"id", "0123456789ab"}, {"name", "logo.png"}, {"formats", formats},
                {"dst", dst.string()},  {"paths", 0},         {"anchors", 0},
                {"colors", 0}};
  }
};

TEST_F(Save, DeletionsAndEditsById) {
  const fs::path p = result();
  // o007 deletes o7 only as a deletion, never as an edit key; deletion wins over an edit;
  // empty or move-only path data edits nothing; ids naming nothing are ignored.
  const po::Edits edits{{"o1", "M0 0 L5 0 L5 5 Z"}, {"o2", ""}, {"o3", "M1 1"},
                        {"o004", "M0 0 L9 0 L9 9 Z"}, {"o0", "M0 0 L1 0 L1 1 Z"}};
  // The last id has too many digits for a 64-bit integer; it must be ignored like o99, neither
  // throwing nor wrapping round to a real object. With no destination given, the save writes over
  // p itself.
  const po::Saved s = po::save(p, {"o0", "o99", "x", "o", "o99999999999999999999999"},
                               std::nullopt, {"svg"}, std::nullopt, edits);
  EXPECT_EQ(s.paths, std::vector<fs::path>{p});
  EXPECT_EQ(fills(p), (std::vector<std::string>{"#000001", "#000002", "#000003", "#000004"}));
  // With o0 gone the others move up one place: shapes[0] is o1, shapes[1] is o2 and shapes[3] is
  // o4.
  const auto shapes = vexel_svg::read_svg(read_bytes(p)).shapes;
  EXPECT_EQ(shapes[0].subpaths[0].start, (Point{0, 0}));  // o1 edited
  EXPECT_EQ(shapes[1].subpaths[0].start, (Point{90, 10}));  // o2 as it was
  EXPECT_EQ(shapes[3].subpaths[0].start, (Point{170, 10}));  // o004 is no edit key
  EXPECT_EQ(s.svg, read_bytes(p));
  EXPECT_EQ(s.stamp, po::stamp(p));

  // Ids count the file as it now stands. It holds four squares, so o003 is read as o3 and removes
  // the fourth, #000004, which was o4 before the first save.
  po::save(p, {"o003"});
  EXPECT_EQ(fills(p), (std::vector<std::string>{"#000001", "#000002", "#000003"}));
}

TEST_F(Save, RefusalsLeaveEveryByteAsItWas) {
  const fs::path p = result();
  const std::string before = read_bytes(p);
  // Gives the message of a ValueError. An exception of another type passes through and fails the
  // test.
  auto text = [&](auto&& call) {
    try {
      call();
    } catch (const core::ValueError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // A stamp is modification time and size, so "1:1" cannot fit a file longer than one byte.
  EXPECT_EQ(text([&] { po::save(p, {}, std::nullopt, {"svg"}, std::string("1:1")); }),
            po::CHANGED_TEXT);
  EXPECT_EQ(text([&] { po::save(p, {"o0", "o1", "o2", "o3", "o4"}, at("copy.svg")); }),
            po::ALL_DELETED_TEXT);
  EXPECT_EQ(read_bytes(p), before);
  // Neither copy.svg nor a temporary file may remain after a refusal.
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"logo.svg"});
  // A file changed behind the editor's back to hold a number too large for a double.
  std::string endless = before;
  const std::size_t m = endless.find("d=\"M");
  ASSERT_NE(m, std::string::npos);
  // The four characters d="M are skipped, so the digits land in front of the first x: 10 becomes
  // 1e99910.
  endless.insert(m + 4, "1e999");
  write_bytes(p, endless);
  EXPECT_EQ(text([&] { po::save(p, {}, at("copy.svg")); }),
            "data path berisi angka yang tidak valid");
  EXPECT_EQ(read_bytes(p), endless);
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"logo.svg"});
}

TEST_F(Save, ExtraFormatsJpegBeforeEps) {
  const fs::path p = result();
  const po::Saved s = po::save(p, {"o4"}, at("sub/new.svg"), {"svg", "eps", "jpg"});
  // The order of the returned paths does not follow the request, which named eps before jpg.
  EXPECT_EQ(s.paths, (std::vector<fs::path>{at("sub/new.svg"), at("sub/new.jpg"),
                                           at("sub/new.eps")}));
  EXPECT_EQ(listing(at("sub")), (std::vector<std::string>{"new.eps", "new.jpg", "new.svg"}));
}

TEST_F(Save, RequestLayerNamesAndRefusals) {
  const fs::path p = result();
  // Named here because the table keeps just its c_str() pointer. The name is 199 + 2 + 2 = 203
  // bytes; a cut at 200 would split the first two-byte character, so that goes whole and 199
  // letters remain.
  const std::string long_cut = std::string(199, 'a') + ".svg";
  struct Case {
    Json name;
    const char* want;  // file written, or the refusal's message
  };
  // Outer spaces and one .svg ending in either letter case come off before .svg is added, so
  // x.svg.svg keeps its inner ending. For ".svg" the leading dot goes, and the rest is the name
  // rather than an ending.
  const Case cases[] = {
      {"Logo.SVG ", "Logo.svg"},  {"a/b:c", "a_b_c.svg"},
      {".svg", "svg.svg"},        {"x.svg.svg", "x.svg.svg"},
      {"", "Tulis nama file dulu."}, {" . .", "Tulis nama file dulu."},
      {nullptr, "Tulis nama file dulu."}, {"logo", "Nama itu sama dengan file aslinya. Pakai Simpan untuk menimpanya."},
      {" logo.svg", "Nama itu sama dengan file aslinya. Pakai Simpan untuk menimpanya."},
      {12, "12.svg"},
      // Too long for a file name: cut to 200 bytes, never inside a character.
      {std::string(199, 'a') + "\xc3\xa9\xc3\xa9", long_cut.c_str()},
  };
  // Overwrite is on throughout, yet logo and logo.svg are still refused: it does not extend to the
  // job's own file, which takes a replace request.
  for (const Case& c : cases) {
    const po::PolesSave r = po::poles_save_files(
        job(p), Json{{"name", c.name}, {"overwrite", true}, {"deleted", {"o0"}}});
    if (r.reply["ok"] == true) {
      EXPECT_EQ(r.reply["file"], c.want);
      EXPECT_TRUE(fs::exists(at(c.want))) << c.want;
      EXPECT_FALSE(r.replaced);
      EXPECT_EQ(r.counts.paths, 4);
    } else {
      EXPECT_EQ(r.reply["message"], c.want) << core::dumps(c.name);
      EXPECT_FALSE(r.written);
    }
  }
  EXPECT_EQ(fills(p).size(), 5u);  // the source itself never changed
}

TEST_F(Save, RequestLayerExistingFilesAndReplace) {
  const fs::path p = result();
  put("x.eps", "old eps");
  const Json eps_job = job(p, {"svg", "eps"});
  // Only x.eps exists, but that blocks the whole set, and the message still names x.svg.
  po::PolesSave r = po::poles_save_files(eps_job, Json{{"name", "x"}});
  EXPECT_EQ(core::dumps(r.reply),
            "{\"ok\": false, \"exists\": true, \"message\": \"x.svg sudah ada di folder itu.\"}");
  // Only the job's own formats count.
  r = po::poles_save_files(job(p), Json{{"name", "x"}});
  EXPECT_EQ(r.reply["ok"], true);
  // Both files exist by now, and a truthy 1 serves as well as true.
  r = po::poles_save_files(eps_job, Json{{"name", "x"}, {"overwrite", 1}});
  EXPECT_EQ(core::dumps(r.reply["files"]), "[\"x.svg\", \"x.eps\"]");
  EXPECT_NE(read_bytes(at("x.eps")), "old eps");

  // A replacement writes over the job's own files; the reply carries the new stamp.
  r = po::poles_save_files(job(p, {"svg", "eps", "jpg"}),
                           Json{{"replace", true}, {"deleted", {"o1"}},
                                {"stamp", po::stamp(p)}});
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(core::dumps(r.reply["files"]), "[\"logo.svg\", \"logo.jpg\", \"logo.eps\"]");
  EXPECT_EQ(r.reply["stamp"], po::stamp(p));
  EXPECT_EQ(r.counts.paths, 4);
  EXPECT_FALSE(r.reply.contains("id"));

  // The old stamp again: refused, all bytes kept.
  const std::string before = read_bytes(p);
  // A number or true in place of the text counts as a stamp that does not fit, not as no stamp at
  // all.
  for (const Json& stale : {Json("1:2"), Json(12), Json(true)}) {
    r = po::poles_save_files(job(p), Json{{"replace", true}, {"stamp", stale}});
    EXPECT_EQ(r.reply["message"], po::CHANGED_TEXT);
  }
  EXPECT_EQ(read_bytes(p), before);
}

TEST_F(Save, ANewNameIsCheckedAndWrittenUnderItsLock) {
  // Another writer holds x.svg and puts a file there before letting go: the save that waited
  // must find it and refuse, not write over it.
  const fs::path p = result();
  // Declared before the thread, which writes into it; it may be read only after the join.
  po::PolesSave r;
  std::thread saver;
  {
    const vexel_svg::convert::WriteGuard other({at("x.svg")});
    saver = std::thread([&] { r = po::poles_save_files(job(p), Json{{"name", "x"}}); });
    // Gives the saver time to reach the lock. If it starts later it simply finds the file already
    // there, so a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    put("x.svg", "other writer");
  }  // the other writer lets go only once its file is there
  saver.join();
  EXPECT_EQ(core::dumps(r.reply),
            "{\"ok\": false, \"exists\": true, \"message\": \"x.svg sudah ada di folder itu.\"}");
  EXPECT_EQ(read_bytes(at("x.svg")), "other writer");
}

TEST_F(Save, RequestLayerRefusesUnusableShapesOfTheRequest) {
  const fs::path p = result();
  const std::string before = read_bytes(p);
  // Deletions must be a list, so text, an object and a number are refused; edits must be an
  // object, so a list and a bare true are refused.
  for (const Json& body : {Json{{"replace", true}, {"deleted", "o1"}},
                           Json{{"replace", true}, {"deleted", Json{{"o1", 1}}}},
                           Json{{"replace", true}, {"deleted", 3}},
                           Json{{"replace", true}, {"edits", {"o1"}}},
                           Json{{"replace", true}, {"edits", true}}}) {
    const po::PolesSave r = po::poles_save_files(job(p), body);
    EXPECT_EQ(core::dumps(r.reply),
              "{\"ok\": false, \"message\": \"Permintaan simpan tidak valid.\"}")
        << core::dumps(body);
  }
  EXPECT_EQ(read_bytes(p), before);
  // Falsy values count as nothing given; of the text entries only the first 100000 count.
  Json many = Json::array();
  // Numbers must not use up the limit: if they did, o0 would fall beyond it and all five squares
  // would stay.
  for (int i = 0; i < 50000; ++i) many.push_back(7);
  for (std::size_t i = 1; i < po::MAX_DELETED; ++i) many.push_back("o99");
  many.push_back("o0");  // the 100000th text entry
  many.push_back("o1");
  po::PolesSave r = po::poles_save_files(
      job(p), Json{{"replace", true}, {"deleted", many}, {"edits", 0}});
  EXPECT_EQ(fills(p), (std::vector<std::string>{"#000001", "#000002", "#000003", "#000004"}));
  r = po::poles_save_files(job(p), Json{{"replace", true}, {"deleted", false}, {"edits", ""}});
  EXPECT_EQ(r.counts.paths, 4);
}

TEST_F(Save, PermissionErrorAsksToCloseTheOtherProgram) {
  const fs::path p = result();
  // Writing in place needs the file's write bit, and creating or renaming a file needs the
  // folder's. Both are taken away, so the save fails whichever way it writes.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The superuser ignores permission bits: the save then runs in a child without privileges.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first, because a process that has given up its superuser id may no longer
    // change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string msg;
    // Nothing may escape in the child: it would unwind into the test runner's copy and go on
    // there. For the same reason the child leaves through _exit.
    try {
      msg = po::poles_save_files(job(p), Json{{"replace", true}}).reply["message"];
    } catch (...) {
      msg = "escaped";
    }
    if (::write(fds[1], msg.data(), msg.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // Reading ends once every write end is closed, hence the parent's own close above. Waiting for
  // the child comes after, so it can never hang on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes 3 and 4 mean that the child could not drop its privileges or send its message, so
  // they are told apart from a wrong message.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "File sedang dibuka program lain (Illustrator?). Tutup dulu, lalu simpan lagi.");
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"logo.svg"});
}

}  // namespace
