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
  const fs::path file = settings_file();
  // A folder (or any other thing that is not a file) in its place holds no settings: reading
  // it would fail inside the stream.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Json::object();
  std::ifstream in(file, std::ios::binary);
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

namespace {

// A stored text that is present, a text and not empty.
std::optional<std::string> text_key(const Json& m, const char* key) {
  if (m.contains(key) && m[key].is_string() && !m[key].get<std::string>().empty())
    return m[key].get<std::string>();
  return std::nullopt;
}

}  // namespace

Settings read_settings() {
  const Json s = _load_settings();
  Settings out;
  if (auto v = text_key(s, "output")) out.output = *v;
  else out.output = default_output();
  out.last_input = text_key(s, "last_input").value_or("");
  out.last_svg = text_key(s, "last_svg").value_or("");
  if (s.contains("preset") && s["preset"].is_string() &&
      is_shown_preset(s["preset"].get<std::string>()))
    out.preset = s["preset"].get<std::string>();
  if (s.contains("formats") && s["formats"].is_array())
    for (std::string_view f : EXTRA_FORMATS)
      for (const auto& item : s["formats"])
        if (item.is_string() && item.get<std::string>() == f) {
          out.formats.emplace_back(f);
          break;
        }
  out.split = truthy_key(s, "split");
  out.abut = truthy_key(s, "abut");
  out.remove_bg = truthy_key(s, "remove_bg");
  if (auto v = text_key(s, "watch_dir")) out.watch_dir = *v;
  else out.watch_dir = downloads_dir();
  out.watch_auto = truthy_key(s, "watch_auto");
  out.phone_wanted = truthy_key(s, "phone");
  return out;
}

fs::path default_output() {
  const fs::path base = user_folder("DOCUMENTS", "Documents");
  if (is_folder(base / APP_NAME)) return base / APP_NAME;
  return base / "nimbalVector";
}

fs::path downloads_dir() { return user_folder("DOWNLOAD", "Downloads"); }

Settings App::settings() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return settings_;
}

Settings App::change_settings(const std::function<void(Settings&)>& change, bool* saved) {
  Settings now;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    change(settings_);
    now = settings_;
  }
  const bool ok = save_settings();
  if (saved) *saved = ok;
  return now;
}

bool App::save_settings() {
  Json s = Json::object();
  uint64_t made = 0;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const Settings& v = settings_;
    s["output"] = v.output.string();
    s["preset"] = v.preset;
    s["formats"] = Json::array();
    for (const auto& f : v.formats) s["formats"].push_back(f);
    s["split"] = v.split;
    s["abut"] = v.abut;
    s["remove_bg"] = v.remove_bg;
    s["last_input"] = v.last_input;
    s["last_svg"] = v.last_svg;
    s["watch_dir"] = v.watch_dir.string();
    s["watch_auto"] = v.watch_auto;
    s["phone"] = v.phone_wanted;
    std::lock_guard<std::mutex> w(settings_mu_);
    made = ++settings_made_;
  }
  const std::string text = core::dumps(s, 1, true);
  std::lock_guard<std::mutex> w(settings_mu_);
  // Of saves that overtake each other, a state older than the one on disk is not written.
  // (a newer state is on disk already, which holds this change too)
  if (made < settings_written_) return true;
  try {
    nimbal_common::platform::write_secret_file(settings_file(), text);
    settings_written_ = made;
    return true;
  } catch (const std::exception&) {
    // The settings stay in memory; the next save tries again.
    return false;
  }
}

}  // namespace vexel_svg::webapp
