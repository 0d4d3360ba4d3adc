// Dialogs and reveal through the desktop programs, with fake zenity, kdialog, gdbus and xdg-open
// that the test writes onto PATH.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "nimbal_common/localserver/desktop.hpp"
#include "support.hpp"

namespace {

using namespace lstest;

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

class LocalServerDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = dir.path() / "bin";
    fs::create_directories(bin);
    env.set("PATH", bin.string());  // only the fakes; their "#!/bin/sh" needs no PATH
    env.set("DISPLAY", ":99");
    env.set("WAYLAND_DISPLAY", std::nullopt);
  }
  fs::path log(const std::string& name) const { return dir.path() / (name + ".log"); }
  TempDir dir;
  EnvGuard env;
  fs::path bin;
};

TEST_F(LocalServerDesktop, OpenFilesThroughZenity) {
  write_fake(bin, "zenity", log("zenity"), 0, "/p/a.png\n/p/b c.jpg\n");
  auto r = ls::ask_open_files("Pilih gambar", "/start", {"*.png", "*.jpg"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"/p/a.png", "/p/b c.jpg"}));
  EXPECT_EQ(lines_of(log("zenity")),
            (std::vector<std::string>{"--file-selection", "--multiple", "--separator=", "",
                                      "--title=Pilih gambar", "--filename=/start/",
                                      "--file-filter=Gambar | *.png *.jpg",
                                      "--file-filter=Semua file | *.*"}));
}

TEST_F(LocalServerDesktop, CancelFailureAndNoDesktop) {
  const struct {
    int code;          // the fake zenity's exit status; -1: no zenity at all
    std::string err;   // what it says on standard error
    bool display;
    bool files_absent;  // ask_open_files gives absent (else an empty list)
  } cases[] = {
      {1, "Gtk-WARNING: mapped without a transient parent", true, false},  // cancelled
      {1, "Gtk-WARNING **: cannot open display: :99", true, true},  // the toolkit could not start
      {5, "", true, true},    // the dialog failed
      {-1, "", true, true},   // no dialog program
      {0, "", false, true},   // no display: failed at once, the program is not even started
  };
  for (const auto& c : cases) {
    fs::remove(bin / "zenity");
    fs::remove(log("zenity"));
    if (c.code >= 0)
      write_fake(bin, "zenity", log("zenity"), c.code, c.code == 0 ? "/x.png\n" : "", c.err);
    env.set("DISPLAY", c.display ? std::optional<std::string>(":99") : std::nullopt);
    auto files = ls::ask_open_files("t", "", {"*.png"});
    EXPECT_EQ(!files.has_value(), c.files_absent) << c.code;
    if (files) {
      EXPECT_TRUE(files->empty());
    }
    auto folder = ls::ask_directory("t", "");
    EXPECT_EQ(!folder.has_value(), c.files_absent) << c.code;
    if (folder) {
      EXPECT_EQ(*folder, "") << c.code;
    }
    if (!c.display) {
      EXPECT_FALSE(fs::exists(log("zenity")));
    }
  }
}

TEST_F(LocalServerDesktop, DirectoryAndTheKdialogFallback) {
  write_fake(bin, "zenity", log("zenity"), 0, "/chosen/folder\n");
  EXPECT_EQ(ls::ask_directory("Folder", ""), "/chosen/folder");
  EXPECT_EQ(lines_of(log("zenity")),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Folder"}));
  fs::remove(bin / "zenity");
  write_fake(bin, "kdialog", log("kdialog"), 0, "/k/one.png\n/k/two.png\n");
  auto r = ls::ask_open_files("T", "-odd", {"*.png"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(lines_of(log("kdialog")),
            (std::vector<std::string>{"--title", "T", "--multiple", "--separate-output",
                                      "--getopenfilename", "./-odd/",
                                      "Gambar (*.png)", "Semua file (*.*)"}));
}

TEST_F(LocalServerDesktop, RevealAFileShowsItSelected) {
  const fs::path file = dir.path() / "out dir" / "a'b.svg";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "<svg/>";
  write_fake(bin, "gdbus", log("gdbus"), 0);
  write_fake(bin, "xdg-open", log("xdg-open"), 0);
  ls::reveal(file);
  auto args = lines_of(log("gdbus"));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "call");
  EXPECT_NE(std::find(args.begin(), args.end(), "org.freedesktop.FileManager1.ShowItems"), args.end());
  const std::string uri = "['file://" + (dir.path() / "out%20dir" / "a%27b.svg").string() + "']";
  EXPECT_NE(std::find(args.begin(), args.end(), uri), args.end());

  // Without a file-manager service the folder is opened instead.
  write_fake(bin, "gdbus", log("gdbus"), 1);
  ls::reveal(file);
  ASSERT_TRUE(wait_for_file(log("xdg-open")));
  EXPECT_EQ(lines_of(log("xdg-open")), (std::vector<std::string>{file.parent_path().string()}));
}

TEST_F(LocalServerDesktop, RevealFolders) {
  write_fake(bin, "xdg-open", log("xdg-open"), 0);
  // An output folder that does not exist yet is made and opened.
  const fs::path out = dir.path() / "svg_output" / "deep";
  ls::reveal(out, true);
  EXPECT_TRUE(fs::is_directory(out));
  ASSERT_TRUE(wait_for_file(log("xdg-open")));
  EXPECT_EQ(lines_of(log("xdg-open")), (std::vector<std::string>{out.string()}));

  // A job result that has gone: nothing is made; the folder it was in is opened.
  fs::remove(log("xdg-open"));
  const fs::path result = out / "x.svg";
  ls::reveal(result, false);
  EXPECT_FALSE(fs::exists(result));
  ASSERT_TRUE(wait_for_file(log("xdg-open")));
  EXPECT_EQ(lines_of(log("xdg-open")), (std::vector<std::string>{out.string()}));

  // Its folder gone as well: nothing made, nothing to open.
  const fs::path lost = dir.path() / "gone" / "x.svg";
  EXPECT_NO_THROW(ls::reveal(lost, false));
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));

  // A folder that cannot be made is an error for the caller.
  std::ofstream(dir.path() / "blocker") << "x";
  EXPECT_THROW(ls::reveal(dir.path() / "blocker" / "sub", true), core::OSError);
  // No opener at all: an error as well.
  fs::remove(bin / "xdg-open");
  EXPECT_THROW(ls::reveal(out, true), core::OSError);
}

}  // namespace
