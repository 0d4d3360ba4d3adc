// The web API's frame: the checks every request passes, in their order, and the route table.
#include "vexel_svg/webapp/handler.hpp"

#include <thread>

#include "core/files.hpp"
#include "vexel_svg/webapp/routes.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

constexpr const char* BAD_HOST = "Alamat tidak dikenal.";
constexpr const char* BAD_TOKEN = "Sesi tidak dikenal. Buka nimbalVector dari ikonnya.";

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::optional<std::string> job_id_in(const std::string& path, std::string_view prefix,
                                     std::string_view suffix) {
  constexpr std::size_t ID = 12;
  if (path.size() != prefix.size() + ID + suffix.size() || !starts_with(path, prefix) ||
      path.compare(prefix.size() + ID, std::string::npos, suffix) != 0)
    return std::nullopt;
  std::string id = path.substr(prefix.size(), ID);
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return id;
}

std::string first_of(const ls::Query& q, const char* name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

std::optional<Json> Handler::job_copy(const std::string& jid) const {
  App& app = the_app();
  std::lock_guard<std::recursive_mutex> g(app.lock);
  auto it = app.jobs.find(jid);
  if (it == app.jobs.end()) return std::nullopt;
  return it->second;
}

std::optional<Json> Handler::done_job(const std::string& jid) {
  auto job = job_copy(jid);
  if (!job || job->value("status", "") != "done") {
    error(404, "Belum selesai.");
    return std::nullopt;
  }
  return job;
}

void Handler::do_GET() {
  const std::string path(ls::target_path(this->path()));
  const ls::Query query = ls::parse_query(ls::target_query(this->path()));
  if (!host_ok()) return error(400, BAD_HOST);
  if (path == "/" || path == "/index.html") {
    // A one-use link from the browser opener becomes the page with the token.
    if (open_link_redirect(query)) return;
    return page(ui_dir() / "index.html");
  }
  if (path == "/favicon.svg")
    return send(200, core::read_file(ui_dir() / "favicon.svg"), "image/svg+xml");
  if (path == "/demo") return _phone_page(query);
  if (!starts_with(path, "/api/")) return error(404, "Tidak ada.");
  if (!token_ok(query)) return error(403, BAD_TOKEN);
  the_app().seen();
  get_api(path, query);
}

void Handler::get_api(const std::string& path, const ls::Query&) {
  App& app = the_app();
  if (path == "/api/ping") return json(Json{{"ok", true}});
  if (path == "/api/state") {
    Json st = app.state();
    st["remote"] = remote();
    return json(st);
  }
  if (path == "/api/jobs") {
    Json out = Json::object();
    out["jobs"] = app.snapshot();
    {
      std::lock_guard<std::recursive_mutex> g(app.lock);
      out["output"] = app.output.string();
    }
    out["watch"] = app.watch_state();
    out["phone"] = app.phone->brief();
    return json(out);
  }
  if (path == "/api/phone") {
    Json out = Json::object();
    out["ok"] = true;
    const Json status = app.phone->status();
    for (const auto& [k, v] : status.items()) out[k] = v;
    return json(out);
  }
  if (auto id = job_id_in(path, "/api/colors/")) return get_colors(*id);
  if (auto id = job_id_in(path, "/api/poles/")) return get_poles(*id);
  if (auto id = job_id_in(path, "/api/svg/")) return get_file(*id, true);
  if (auto id = job_id_in(path, "/api/source/")) return get_file(*id, false);
  error(404, "Tidak ada.");
}

void Handler::do_POST() {
  const std::string path(ls::target_path(this->path()));
  const ls::Query query = ls::parse_query(ls::target_query(this->path()));
  if (!host_ok() || !origin_ok()) return error(400, BAD_HOST);
  if (path == "/demo-act") return _phone_form();
  if (!token_ok(query)) return error(403, BAD_TOKEN);
  the_app().seen();
  post_api(path, query);
}

void Handler::post_api(const std::string& path, const ls::Query& query) {
  App& app = the_app();
  if (path == "/api/bye") {
    app.bye();
    return json(Json{{"ok", true}});
  }
  if (path == "/api/quit") return post_quit();
  if (path == "/api/phone") return post_phone();
  if (path == "/api/upload") return post_upload(query);
  // Dialogs appear on the computer's screen: a phone is told to pick on its own side.
  if ((path == "/api/pick-files" || path == "/api/open-svg") && remote())
    return json(Json{{"ok", false}, {"fallback", true}});
  if (path == "/api/pick-folder" && remote())
    return json(Json{{"ok", false},
                      {"message", "Pilih folder hanya bisa dari komputer. Di HP pakai Pilih gambar."}});
  if (path == "/api/pick-folder") return post_pick_folder();
  if (path == "/api/pick-files") return post_pick_files();
  if (path == "/api/open-svg") return post_open_svg();
  if (path == "/api/upload-svg") return post_upload_svg(query);
  if (path == "/api/preset") return post_preset();
  if (path == "/api/formats") return post_formats();
  if (path == "/api/watch") return post_watch();
  if (path == "/api/open-output") return post_open_output();
  if (auto id = job_id_in(path, "/api/recolor/")) return post_recolor(*id);
  if (auto id = job_id_in(path, "/api/poles/", "/op")) return post_poles_op(*id);
  if (auto id = job_id_in(path, "/api/poles/", "/save")) return post_poles_save(*id);
  for (const char* action : {"reveal", "cancel", "forget", "retry", "convert"})
    if (auto id = job_id_in(path, std::string("/api/") + action + "/"))
      return post_action(action, *id);
  error(404, "Tidak ada.");
}

void Handler::post_quit() {
  json(Json{{"ok", true}});
  // The loop's end is waited for on a thread of its own: this request thread is one the loop
  // has started, and serve() finishes the shutdown (App::close, the instance file) itself.
  std::thread([server = server()] { server->shutdown(); }).detach();
}

}  // namespace vexel_svg::webapp
