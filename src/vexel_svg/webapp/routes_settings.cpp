// The web API's settings routes (preset, formats and switches, the downloads watch, the output
// folder) and the actions on one job of the list.
#include "nimbal_common/localserver/desktop.hpp"
#include "vexel_svg/webapp/handler.hpp"
#include "vexel_svg/webapp/routes.hpp"

namespace vexel_svg::webapp {

using core::Json;

void Handler::post_preset(const RouteCall&) {
  App& app = the_app();
  const Json body = json_body();
  const Json& p = body.contains("preset") ? body["preset"] : Json();
  // Only a preset the page offers is taken (and saved); the reply names the one in use.
  const std::string now =
      p.is_string() && is_shown_preset(p.get<std::string>())
          ? app.change_settings([&](Settings& s) { s.preset = p.get<std::string>(); }).preset
          : app.settings().preset;
  json(Json{{"preset", now}});
}

void Handler::post_formats(const RouteCall&) {
  const Json body = json_body();
  bool saved = false;
  const Settings now = the_app().change_settings([&](Settings& s) {
    s.formats.clear();
    for (std::string_view f : EXTRA_FORMATS)
      if (truthy_key(body, std::string(f).c_str())) s.formats.emplace_back(f);
    s.split = truthy_key(body, "split");
    s.abut = truthy_key(body, "abut");
    s.remove_bg = truthy_key(body, "remove_bg");
  }, &saved);
  Json out = Json::object();
  // The values are in effect either way; "ok" says whether they were kept for the next start.
  out["ok"] = saved;
  out["formats"] = now.formats;
  out["split"] = now.split;
  out["abut"] = now.abut;
  out["remove_bg"] = now.remove_bg;
  json(out);
}

void Handler::post_watch(const RouteCall&) {
  App& app = the_app();
  const Json body = json_body();
  if (body.contains("auto"))
    app.change_settings([&](Settings& s) { s.watch_auto = truthy(body["auto"]); });
  if (body.contains("on")) app.watch(truthy(body["on"]));
  json(Json{{"watch", app.watch_state()}});
}

void Handler::post_open_output(const RouteCall&) {
  ls::reveal(the_app().settings().output, true);
  json(Json{{"ok", true}});
}

void Handler::job_command(const RouteCall& c, const std::function<void(const WebJob&)>& command) {
  const auto job = the_app().job(c.jid);
  if (!job) return error(404, "Tidak ada.");
  command(*job);
  json(Json{{"ok", true}});
}

void Handler::post_reveal(const RouteCall& c) {
  job_command(c, [](const WebJob& job) {
    // A result that is not there yet must not become a folder: the nearest existing folder is
    // opened instead, and nothing is made.
    if (job.dst && !job.dst->empty()) ls::reveal(*job.dst, false);
  });
}

void Handler::post_cancel(const RouteCall& c) {
  if (!the_app().job(c.jid)) return error(404, "Tidak ada.");
  // Only a queued job can be cancelled; a running conversion goes on, and the answer says so.
  json(Json{{"ok", true}, {"cancelled", the_app().cancel(c.jid)}});
}

void Handler::post_forget(const RouteCall& c) {
  job_command(c, [&](const WebJob&) { the_app().forget(c.jid); });
}

void Handler::post_retry(const RouteCall& c) {
  job_command(c, [&](const WebJob&) { the_app().retry(c.jid); });
}

void Handler::post_convert(const RouteCall& c) {
  job_command(c, [&](const WebJob&) {
    const Json body = json_body();
    std::optional<std::string> preset;
    if (body.contains("preset") && body["preset"].is_string())
      preset = body["preset"].get<std::string>();
    the_app().convert(c.jid, preset);
  });
}

}  // namespace vexel_svg::webapp
