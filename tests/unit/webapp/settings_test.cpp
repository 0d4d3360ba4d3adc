// The settings file: reading it into the App, writing it back, and the default folders.
#include <sys/stat.h>

#include "fixture.hpp"

#include "vexel_svg/webapp/app.hpp"

namespace webapp_test {
namespace {

using vexel_svg::webapp::default_output;
using vexel_svg::webapp::downloads_dir;
using vexel_svg::webapp::settings_file;

TEST_F(WebappTest, NoSettingsFileGivesTheDefaultsAndWritesNothing) {
  App& app = make_app({.workers = 1});
  const Settings s = app.settings();
  EXPECT_EQ(s.output, home_ / "nimbalVector");
  EXPECT_EQ(s.preset, "auto");
  EXPECT_TRUE(s.formats.empty());
  EXPECT_FALSE(s.split || s.abut || s.remove_bg || s.watch_auto || s.phone_wanted);
  EXPECT_EQ(s.last_input, "");
  EXPECT_EQ(s.last_svg, "");
  // The fresh home has no Downloads folder, so this is the home folder itself, the same answer
  // downloads_dir() gives for such a home.
  EXPECT_EQ(s.watch_dir, home_);
  EXPECT_FALSE(fs::exists(settings_file()));
  // The fixture sets both APPDATA and XDG_CONFIG_HOME; the path comes from APPDATA.
  EXPECT_EQ(settings_file(), root_ / "appdata" / "nimbalSVG" / "web-settings.json");
}

// One file text per case, with a check on the App built from it. A value of the wrong kind falls
// back to its own default, while a text that does not parse as a JSON object loses all its values,
// the well-formed ones included.
TEST_F(WebappTest, StoredValuesAreReadByTheirRules) {
  struct Case {
    std::string text;
    std::function<void(const App&)> check;
  };
  const std::string home = home_.string();
  // Preset names match by exact case. Formats lose unknown names and duplicates and come back in a
  // fixed order: jpg, png, eps, jpg gives eps, jpg.
  const std::vector<Case> cases = {
      {"{\"preset\": \"illustration-simple\"}", [](const App& a) { EXPECT_EQ(a.settings().preset, "illustration-simple"); }},
      {"{\"preset\": \"Icon\"}", [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
      {"{\"preset\": 3}", [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
      {"{\"formats\": [\"jpg\", \"png\", \"eps\", \"jpg\"]}",
       [](const App& a) { EXPECT_EQ(a.settings().formats, (std::vector<std::string>{"eps", "jpg"})); }},
      {"{\"formats\": 5}", [](const App& a) { EXPECT_TRUE(a.settings().formats.empty()); }},
      {"{\"output\": \"\"}", [&](const App& a) { EXPECT_EQ(a.settings().output, home_ / "nimbalVector"); }},
      {"{\"output\": 5}", [&](const App& a) { EXPECT_EQ(a.settings().output, home_ / "nimbalVector"); }},
      {"{\"output\": \"/data/hasil\", \"watch_dir\": \"/data/unduh\"}",
       [](const App& a) {
         EXPECT_EQ(a.settings().output, "/data/hasil");
         EXPECT_EQ(a.settings().watch_dir, "/data/unduh");
       }},
      {"{\"last_input\": null, \"last_svg\": \"/x\"}",
       [](const App& a) {
         EXPECT_EQ(a.settings().last_input, "");
         EXPECT_EQ(a.settings().last_svg, "/x");
       }},
      {"{\"split\": 1, \"abut\": \"ya\", \"remove_bg\": [], \"watch_auto\": {}, \"phone\": true}",
       [](const App& a) {
         // Flags go by truthiness rather than by type: 1 and a non-empty string count as on, an
         // empty list or object as off.
         EXPECT_TRUE(a.settings().split);
         EXPECT_TRUE(a.settings().abut);
         EXPECT_FALSE(a.settings().remove_bg);
         EXPECT_FALSE(a.settings().watch_auto);
         EXPECT_TRUE(a.settings().phone_wanted);
       }},
      // Unreadable files hold nothing.
      {"{\"preset\": \"icon\"", [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
      {"\xEF\xBB\xBF{\"preset\": \"icon\"}", [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
      {"[\"icon\"]", [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
      {"{\"preset\": \"icon\", \"last_svg\": \"\xFF\"}", [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
      // Nesting beyond the cap reads as malformed, not as a crash at every start.
      {"{\"preset\": \"icon\", \"x\": " + std::string(300000, '[') + std::string(300000, ']') + "}",
       [](const App& a) { EXPECT_EQ(a.settings().preset, "auto"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The file must be in place before make_app, because the check looks at what the new App took
    // from it. Each write replaces the text of the case before.
    write(settings_file(), c.text);
    c.check(make_app({.workers = 1}));
  }
}

TEST_F(WebappTest, SettingsFileThatIsAFolderHoldsNothingAndIsNotAnsweredAsSaved) {
  // A folder at the file's own path makes both reading and saving fail, without depending on
  // permissions, which would not stop a test run as root.
  fs::create_directories(settings_file());
  App& app = make_app({.workers = 1});
  EXPECT_EQ(app.settings().preset, "auto");
  // Starts as true, so the false below can only come from the call.
  bool saved = true;
  const auto now = app.change_settings([](Settings& s) { s.split = true; }, &saved);
  EXPECT_TRUE(now.split);  // in effect for this run
  EXPECT_FALSE(saved);
  EXPECT_TRUE(fs::is_directory(settings_file()));
  // Removes an empty folder and throws on a filled one, so a file left inside by the failed save
  // would end the test here.
  fs::remove(settings_file());
  app.change_settings([](Settings& s) { s.split = true; }, &saved);
  EXPECT_TRUE(saved);
}

TEST_F(WebappTest, SavedSettingsHaveTheirExactBytesAndOnlyTheOwnerReadsThem) {
  App& app = make_app({.workers = 1});
  app.change_settings([](Settings& s) {
    s.output = "/data/\xC3\xA9";  // é
    s.preset = "icon";
    s.formats = {"eps", "jpg"};
    s.abut = true;
    s.last_input = "C:\\gambar";
    s.watch_dir = "/data/unduh";
    s.phone_wanted = true;
  });
  EXPECT_EQ(read(settings_file()),
            "{\n"
            " \"output\": \"/data/\\u00e9\",\n"
            " \"preset\": \"icon\",\n"
            " \"formats\": [\n"
            "  \"eps\",\n"
            "  \"jpg\"\n"
            " ],\n"
            " \"split\": false,\n"
            " \"abut\": true,\n"
            " \"remove_bg\": false,\n"
            " \"last_input\": \"C:\\\\gambar\",\n"
            " \"last_svg\": \"\",\n"
            " \"watch_dir\": \"/data/unduh\",\n"
            " \"watch_auto\": false,\n"
            " \"phone\": true\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back by the next start.
  App& again = make_app({.workers = 1});
  // make_app has replaced the first App, so the reference app is dangling from here on; use again.
  EXPECT_EQ(again.settings().output, "/data/\xC3\xA9");
  EXPECT_EQ(again.settings().formats, (std::vector<std::string>{"eps", "jpg"}));
  EXPECT_EQ(again.settings().last_input, "C:\\gambar");
  again.change_settings([](Settings& s) { s.formats.clear(); });
  // An empty list stays on one line, unlike the filled one above with one item per line.
  EXPECT_NE(read(settings_file()).find(" \"formats\": [],\n"), std::string::npos);
}

// Twenty threads change the same field and save at once. Which one comes last is open, so the file
// is compared with the App's final state and not with a fixed folder.
TEST_F(WebappTest, ConcurrentSavesLeaveOneWholeFileWithTheLastState) {
  App& app = make_app({.workers = 1});
  std::vector<std::thread> savers;
  for (int i = 0; i < 20; ++i)
    savers.emplace_back([&app, i] {
      app.change_settings([i](Settings& s) { s.last_input = "/folder/" + std::to_string(i); });
    });
  for (auto& t : savers) t.join();
  // A file mixed from two saves would fail to parse here or miss the key count below.
  const Json saved = core::loads(read(settings_file()));
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved.size(), 11u);
  EXPECT_EQ(saved["last_input"], app.settings().last_input);
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(settings_file().parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

// The steps build on each other: folders are added one by one and both functions are asked again,
// so they must look at the disk on each call. Their order matters.
TEST_F(WebappTest, DefaultFoldersFollowTheDesktopsOwnThenTheHomeFolder) {
  // Nothing there: the home folder itself.
  EXPECT_EQ(default_output(), home_ / "nimbalVector");
  EXPECT_EQ(downloads_dir(), home_);
  // The usual English folders.
  fs::create_directories(home_ / "Documents");
  fs::create_directories(home_ / "Downloads");
  EXPECT_EQ(default_output(), home_ / "Documents" / "nimbalVector");
  EXPECT_EQ(downloads_dir(), home_ / "Downloads");
  fs::create_directories(home_ / "Documents" / "nimbalSVG");
  // An existing nimbalSVG folder is preferred to the nimbalVector name that is used otherwise.
  EXPECT_EQ(default_output(), home_ / "Documents" / "nimbalSVG");
  // The desktop's own names win when their folders exist.
  write(home_ / ".config" / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumen\"\n"
        "XDG_DOWNLOAD_DIR=\"" + (root_ / "Unduhan").string() + "\"\n");
  // A configured folder counts once it exists. Until then both lookups fall back to the English
  // folders, as if the file were not there.
  EXPECT_EQ(default_output(), home_ / "Documents" / "nimbalSVG");  // Dokumen is missing
  EXPECT_EQ(downloads_dir(), home_ / "Downloads");
  fs::create_directories(home_ / "Dokumen");
  fs::create_directories(root_ / "Unduhan");
  // The search for nimbalSVG stays within the chosen documents folder: Dokumen has none, so the
  // one under Documents no longer matters.
  EXPECT_EQ(default_output(), home_ / "Dokumen" / "nimbalVector");
  // This entry was written as an absolute path outside the home, the other one with $HOME; both
  // forms are understood.
  EXPECT_EQ(downloads_dir(), root_ / "Unduhan");
}

}  // namespace
}  // namespace webapp_test
