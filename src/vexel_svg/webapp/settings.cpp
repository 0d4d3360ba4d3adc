// The settings file of the web page and the folders that serve when nothing is stored.
#include <fstream>
#include <iterator>

#include "core/errors.hpp"
#include "nimbal_common/appdirs/appdirs.hpp"
#include "nimbal_common/platform/env.hpp"
#include "nimbal_common/platform/secret_file.hpp"
#include "nimbal_common/platform/user_dirs.hpp"
#include "vexel_svg/webapp/app_detail.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// The desktop's folder for `key` when it exists, else home / `fallback` when that exists, else
// the home folder.
fs::path user_folder(const char* key, const char* fallback) {
  if (auto p = nimbal_common::platform::user_dir(key); p && is_folder(*p)) return *p;
  const fs::path home = nimbal_common::platform::home_dir();
  if (is_folder(home / fallback)) return home / fallback;
  return home;
}

}  // namespace

fs::path settings_file() { return nimbal_common::appdirs::app_dir(APP_NAME) / SETTINGS_NAME; }

Json _load_settings() {
  std::ifstream in(settings_file(), std::ios::binary);
  if (!in) return Json::object();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Json::object();
  // A byte-order mark is not JSON; the parser refuses text that is not UTF-8.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return Json::object();
  try {
    Json j = core::loads(text);
    // Anything but an object holds no settings.
    return j.is_object() ? j : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

fs::path default_output() {
  const fs::path base = user_folder("DOCUMENTS", "Documents");
  if (is_folder(base / APP_NAME)) return base / APP_NAME;
  return base / "nimbalVector";
}

fs::path downloads_dir() { return user_folder("DOWNLOAD", "Downloads"); }

void App::save_settings() {
  Json s = Json::object();
  uint64_t made = 0;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    s["output"] = output.string();
    s["preset"] = preset;
    s["formats"] = Json::array();
    for (const auto& f : formats) s["formats"].push_back(f);
    s["split"] = split;
    s["abut"] = abut;
    s["remove_bg"] = remove_bg;
    s["last_input"] = last_input;
    s["last_svg"] = last_svg;
    s["watch_dir"] = watch_dir.string();
    s["watch_auto"] = watch_auto;
    s["phone"] = phone_wanted;
    std::lock_guard<std::mutex> w(settings_mu_);
    made = ++settings_made_;
  }
  const std::string text = core::dumps(s, 1, true);
  std::lock_guard<std::mutex> w(settings_mu_);
  // Of saves that overtake each other, a state older than the one on disk is not written.
  if (made < settings_written_) return;
  try {
    nimbal_common::platform::write_secret_file(settings_file(), text);
    settings_written_ = made;
  } catch (const std::exception&) {
    // The settings stay in memory; the next save tries again.
  }
}

}  // namespace vexel_svg::webapp
