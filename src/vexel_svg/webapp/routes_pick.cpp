// The web API's routes that open a native dialog on the computer: a folder (of pictures, to
// watch, or for results), picture files, and SVG files to open as results.
//
// One dialog is open at a time (App::hold_dialog), and the App's lock is never held while one
// is: what the dialog needs is copied before, what it chose is written after.
#include <algorithm>
#include <system_error>

#include "nimbal_common/localserver/desktop.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/webapp/handler.hpp"
#include "vexel_svg/webapp/routes.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

constexpr const char* FOLDER_DIALOG_MISSING =
    "Dialog folder tidak bisa dibuka di komputer ini (perlu zenity atau kdialog).";

// The body's "preset" when it is a text that is not empty; "" lets App::add take its own.
std::string preset_of(const Json& body) {
  return body.contains("preset") && body["preset"].is_string() ? body["preset"].get<std::string>()
                                                               : std::string();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // a link counts as what it points to
}

std::string lower_suffix(const fs::path& p) { return lower_text(batch::suffix_of(p)); }

}  // namespace

void Handler::post_pick_folder(const RouteCall&) {
  App& app = the_app();
  const Json body = json_body();
  const std::string purpose =
      body.contains("purpose") && body["purpose"].is_string() ? body["purpose"].get<std::string>() : "";
  const Settings now = app.settings();
  std::string title, initial;
  if (purpose == "input") {
    title = "Pilih folder berisi PNG";
    initial = now.last_input;
  } else if (purpose == "watch") {
    title = "Pilih folder yang dipantau (tempat browser menyimpan unduhan)";
    initial = now.watch_dir.string();
  } else {
    title = "Pilih folder untuk gambar yang ditarik ke nimbalVector";
    initial = now.output.string();
  }
  std::optional<std::string> chosen;
  {
    const auto dialog = app.hold_dialog();
    chosen = ls::ask_directory(title, initial);
  }
  // A dialog that cannot open is a failure the page shows, not a cancel it stays quiet about.
  if (!chosen) return json(Json{{"ok", false}, {"message", FOLDER_DIALOG_MISSING}});
  if (chosen->empty()) return json(Json{{"ok", false}, {"message", ""}});
  const fs::path folder = *chosen;

  if (purpose == "watch") {
    app.change_settings([&](Settings& s) { s.watch_dir = folder; });
    // A running watch moves to the new folder; a watch that is off stays off.
    if (app.watch_state()["on"] == true) app.watch(true);
    return json(Json{{"ok", true}, {"watch", app.watch_state()}});
  }
  if (purpose == "output") {
    app.change_settings([&](Settings& s) { s.output = folder; });
    return json(Json{{"ok", true}, {"output", folder.string()}});
  }

  std::vector<std::pair<std::string, fs::path>> pictures = App::_pictures(folder);
  std::stable_sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) {
    return lower_text(a.first) < lower_text(b.first);  // UTF-8 bytes sort as code points
  });
  const std::string preset = preset_of(body);
  const fs::path out = output_beside(folder);
  for (const auto& [name, path] : pictures) app.add(path, name, preset, false, out);
  app.change_settings([&](Settings& s) { s.last_input = folder.string(); });
  json(Json{{"ok", true}, {"count", pictures.size()}, {"folder", out.string()}});
}

void Handler::post_pick_files(const RouteCall&) {
  App& app = the_app();
  const std::string initial = app.settings().last_input;
  std::vector<std::string> exts = batch::IMAGE_EXTS;
  std::sort(exts.begin(), exts.end());
  std::vector<std::string> patterns;
  for (const auto& e : exts) patterns.push_back("*" + e);
  std::optional<std::vector<std::string>> chosen;
  {
    const auto dialog = app.hold_dialog();
    chosen = ls::ask_open_files("Pilih gambar", initial, patterns);
  }
  if (!chosen) return json(Json{{"ok", false}, {"fallback", true}});
  std::vector<fs::path> accepted;
  for (const std::string& c : *chosen)
    if (batch::is_picture_name(fs::path(c).filename()) && is_file(c)) accepted.emplace_back(c);
  const std::string preset = preset_of(json_body());
  for (const fs::path& p : accepted)
    app.add(p, p.filename().string(), preset, false, output_beside(p.parent_path()));
  std::string folder;
  if (!accepted.empty()) {
    folder = output_beside(accepted.front().parent_path()).string();
    app.change_settings(
        [&](Settings& s) { s.last_input = accepted.front().parent_path().string(); });
  }
  json(Json{{"ok", true}, {"count", accepted.size()}, {"folder", folder}});
}

void Handler::post_open_svg(const RouteCall&) {
  App& app = the_app();
  const Settings now = app.settings();
  const std::string initial = now.last_svg.empty() ? now.last_input : now.last_svg;
  std::optional<std::vector<std::string>> chosen;
  {
    const auto dialog = app.hold_dialog();
    chosen = ls::ask_open_files("Pilih SVG untuk dipoles", initial, {"*.svg"});
  }
  if (!chosen) return json(Json{{"ok", false}, {"fallback", true}});
  Json ids = Json::array(), bad = Json::array();
  for (const std::string& c : *chosen) {
    const fs::path p = c;
    if (lower_suffix(p.filename()) != ".svg" || !is_file(p)) continue;
    try {
      ids.push_back(app.open_svg(p).id);
    } catch (const std::exception& e) {
      if (!is_file_or_value_error(e)) throw;
      bad.push_back(p.filename().string());
    }
  }
  if (!ids.empty())
    app.change_settings(
        [&](Settings& s) { s.last_svg = fs::path(chosen->front()).parent_path().string(); });
  json(Json{{"ids", ids}, {"bad", bad}});
}

void Handler::post_upload_svg(const RouteCall& c) {
  App& app = the_app();
  const std::string name = upload_name(c.query, "gambar.svg").last;
  if (lower_suffix(name) != ".svg") return error(415, name + ": bukan file SVG.");
  auto body = whole_body(static_cast<long long>(MAX_UPLOAD));
  if (!body || body->empty()) return error(413, name + ": file kosong atau lebih besar dari 60 MB.");
  const Settings now = app.settings();
  std::vector<std::string> formats{"svg"};
  formats.insert(formats.end(), now.formats.begin(), now.formats.end());
  make_folders(now.output);
  fs::path stored;
  for (;;) {
    stored = app._dst_for(name, now.output, formats);
    // A file that appeared after the name was chosen is never overwritten: it stays, and the
    // next free name is taken (this one stays reserved).
    try {
      write_new_file(stored, *body);
      break;
    } catch (const core::FileExistsError&) {
    }
  }
  WebJob job;
  try {
    // A phone's SVG never adopts a picture of this computer as its source.
    job = app.open_svg(stored, name, !remote());
  } catch (const std::exception& e) {
    if (!is_file_or_value_error(e)) throw;
    _unlink(stored);
    return json(Json{{"ok", false}, {"message", name + ": SVG ini tidak bisa dibaca."}});
  }
  json(Json{{"ok", true},
            {"id", job.id},
            {"file", stored.filename().string()},
            {"folder", stored.parent_path().string()}});
}

}  // namespace vexel_svg::webapp
