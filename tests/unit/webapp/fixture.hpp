#pragma once
// A fresh home for every test: HOME, APPDATA, LOCALAPPDATA and the XDG folders point into a
// temporary folder, so settings, phone store and desktop folders are the test's own. A fake
// wall clock, small PNG pictures and a bounded wait for conditions that other threads bring.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexel_svg/webapp/app.hpp"
#include "vexel_svg/webapp/app_detail.hpp"

namespace webapp_test {

namespace fs = std::filesystem;
using core::Json;
using vexel_svg::webapp::App;
using vexel_svg::webapp::AppConfig;
using vexel_svg::webapp::AppInternals;
using vexel_svg::webapp::JobOrigin;
using vexel_svg::webapp::JobStatus;
using vexel_svg::webapp::Settings;
using vexel_svg::webapp::WebJob;

class WebappTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nimbal-webapp-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    home_ = root_ / "home";
    fs::create_directories(home_);
    set("HOME", home_);
    set("APPDATA", root_ / "appdata");
    set("LOCALAPPDATA", root_ / "local");
    set("XDG_CONFIG_HOME", home_ / ".config");
    set("XDG_CACHE_HOME", home_ / ".cache");
  }
  void TearDown() override {
    app_.reset();
    for (auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    fs::remove_all(root_);
  }

  // The App under test, with the fake clock unless `cfg` brings its own.
  App& make_app(AppConfig cfg = {}) {
    if (!cfg.clock) cfg.clock = [this] { return clock_.load(); };
    app_ = std::make_unique<App>(std::move(cfg));
    return *app_;
  }

  static void write(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A 32 x 32 picture: a red disc on white (two inks, converts in a fraction of a second).
  static fs::path picture(const fs::path& p);

  // The job record of `jid` (a copy); an empty record (no id) when it is not listed.
  WebJob job(const std::string& jid) { return app_->job(jid).value_or(WebJob{}); }
  // The status as the job list writes it; "" when the job is not listed.
  std::string status(const std::string& jid) {
    const auto j = app_->job(jid);
    return j ? std::string(vexel_svg::webapp::status_text(j->status)) : "";
  }
  // Changes the listed record of `jid` in place.
  void edit_job(const std::string& jid, const std::function<void(WebJob&)>& change) {
    AppInternals::locked(*app_, [&](AppInternals::Fields f) { change(f.jobs.at(jid)); });
  }
  void set_status(const std::string& jid, JobStatus s) {
    edit_job(jid, [&](WebJob& j) { j.status = s; });
  }
  // Every worker counts as taken (nothing starts: queued jobs stay queued), or none.
  void take_workers(bool taken = true) {
    AppInternals::locked(*app_, [&](AppInternals::Fields f) { f.running = taken ? f.workers : 0; });
  }
  // The times of the last token-checked request and of the page's goodbye.
  double last_seen() {
    return AppInternals::locked(*app_, [](AppInternals::Fields f) { return f.last_seen.load(); });
  }
  double bye_at() {
    return AppInternals::locked(*app_, [](AppInternals::Fields f) { return f.bye_at.load(); });
  }

  // Waits until `done` holds, for at most `seconds`; its last answer.
  static bool wait_until(const std::function<bool()>& done, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  fs::path root_, home_;
  std::atomic<double> clock_{1000.0};
  std::unique_ptr<App> app_;

 private:
  void set(const std::string& name, const fs::path& value) {
    const char* old = ::getenv(name.c_str());
    if (!saved_.count(name)) saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace webapp_test
