// The web API's settings routes (preset, formats and switches, the downloads watch, the output
// folder) and the actions on one job of the list.
#include "nimbal_common/localserver/desktop.hpp"
#include "vexel_svg/webapp/handler.hpp"
#include "vexel_svg/webapp/routes.hpp"

namespace vexel_svg::webapp {

using core::Json;

void Handler::post_preset() {
  App& app = the_app();
  const Json body = json_body();
  const Json& p = body.contains("preset") ? body["preset"] : Json();
  bool changed = false;
  std::string now;
  {
    std::lock_guard<std::recursive_mutex> g(app.lock);
    if (p.is_string() && is_shown_preset(p.get<std::string>())) {
      app.preset = p.get<std::string>();
      changed = true;
    }
    now = app.preset;
  }
  if (changed) app.save_settings();
  json(Json{{"preset", now}});
}

void Handler::post_formats() {
  App& app = the_app();
  const Json body = json_body();
  Json out = Json::object();
  out["ok"] = true;
  {
    std::lock_guard<std::recursive_mutex> g(app.lock);
    app.formats.clear();
    for (std::string_view f : EXTRA_FORMATS)
      if (truthy_key(body, std::string(f).c_str())) app.formats.emplace_back(f);
    app.split = truthy_key(body, "split");
    app.abut = truthy_key(body, "abut");
    app.remove_bg = truthy_key(body, "remove_bg");
    out["formats"] = app.formats;
    out["split"] = app.split;
    out["abut"] = app.abut;
    out["remove_bg"] = app.remove_bg;
  }
  app.save_settings();
  json(out);
}

void Handler::post_watch() {
  App& app = the_app();
  const Json body = json_body();
  if (body.contains("auto")) {
    {
      std::lock_guard<std::recursive_mutex> g(app.lock);
      app.watch_auto = truthy(body["auto"]);
    }
    app.save_settings();
  }
  if (body.contains("on")) app.watch(truthy(body["on"]));
  json(Json{{"watch", app.watch_state()}});
}

void Handler::post_open_output() {
  App& app = the_app();
  fs::path output;
  {
    std::lock_guard<std::recursive_mutex> g(app.lock);
    output = app.output;
  }
  ls::reveal(output, true);
  json(Json{{"ok", true}});
}

void Handler::post_action(const std::string& action, const std::string& jid) {
  App& app = the_app();
  auto job = job_copy(jid);
  if (!job) return error(404, "Tidak ada.");
  if (action == "reveal") {
    const Json& dst = (*job)["dst"];
    // A result that is not there yet must not become a folder: the nearest existing folder is
    // opened instead, and nothing is made.
    if (dst.is_string() && !dst.get<std::string>().empty())
      ls::reveal(dst.get<std::string>(), false);
  } else if (action == "cancel") {
    app.cancel(jid);
  } else if (action == "forget") {
    app.forget(jid);
  } else if (action == "retry") {
    app.retry(jid);
  } else if (action == "convert") {
    const Json body = json_body();
    std::optional<std::string> preset;
    if (body.contains("preset") && body["preset"].is_string())
      preset = body["preset"].get<std::string>();
    app.convert(jid, preset);
  }
  json(Json{{"ok", true}});
}

}  // namespace vexel_svg::webapp
