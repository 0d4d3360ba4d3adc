// The web API's frame: the route table, the checks every request passes in their order, and the
// page and job-list routes.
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

// The page's own files beside "index.html", served as they are to anyone who may ask for the
// page, with their content types (the replies say "nosniff", so a script needs its own).
struct UiFile {
  std::string_view path, type;
};
constexpr UiFile UI_FILES[] = {
    {"/favicon.svg", "image/svg+xml"},
    {"/app.css", "text/css; charset=utf-8"},
    {"/app.js", "text/javascript; charset=utf-8"},
    {"/poles.js", "text/javascript; charset=utf-8"},
};

const UiFile* ui_file(std::string_view path) {
  for (const UiFile& f : UI_FILES)
    if (f.path == path) return &f;
  return nullptr;
}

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

const Handler::Route* Handler::find_route(std::string_view method, const std::string& path,
                                          std::string& jid) {
  using P = ForPhone;
  static const Route table[] = {
      // The page, its icon and the computer's phone controls: outside the API, no session token.
      {"GET", "/", P::answered, &Handler::get_page},
      {"GET", "/index.html", P::answered, &Handler::get_page},
      {"GET", "/favicon.svg", P::answered, &Handler::get_ui_file},
      {"GET", "/app.css", P::answered, &Handler::get_ui_file},
      {"GET", "/app.js", P::answered, &Handler::get_ui_file},
      {"GET", "/poles.js", P::answered, &Handler::get_ui_file},
      {"GET", "/demo", P::answered, &Handler::_phone_page},
      {"POST", "/demo-act", P::answered, &Handler::_phone_form},
      // The API: the session token, and each request counts as activity.
      {"GET", "/api/ping", P::answered, &Handler::get_ping},
      {"GET", "/api/state", P::answered, &Handler::get_state},
      {"GET", "/api/jobs", P::answered, &Handler::get_jobs},
      {"GET", "/api/phone", P::answered, &Handler::get_phone},
      {"GET", "/api/colors/{id}", P::answered, &Handler::get_colors},
      {"GET", "/api/poles/{id}", P::answered, &Handler::get_poles},
      {"GET", "/api/svg/{id}", P::answered, &Handler::get_svg},
      {"GET", "/api/source/{id}", P::answered, &Handler::get_source},
      {"POST", "/api/bye", P::answered, &Handler::post_bye},
      {"POST", "/api/quit", P::answered, &Handler::post_quit},
      {"POST", "/api/phone", P::answered, &Handler::post_phone},
      {"POST", "/api/upload", P::answered, &Handler::post_upload},
      {"POST", "/api/pick-folder", P::no_folder, &Handler::post_pick_folder},
      {"POST", "/api/pick-files", P::pick_on_phone, &Handler::post_pick_files},
      {"POST", "/api/open-svg", P::pick_on_phone, &Handler::post_open_svg},
      {"POST", "/api/upload-svg", P::answered, &Handler::post_upload_svg},
      {"POST", "/api/preset", P::answered, &Handler::post_preset},
      {"POST", "/api/formats", P::answered, &Handler::post_formats},
      {"POST", "/api/watch", P::answered, &Handler::post_watch},
      {"POST", "/api/open-output", P::computer_only, &Handler::post_open_output},
      {"POST", "/api/recolor/{id}", P::answered, &Handler::post_recolor},
      {"POST", "/api/poles/{id}/op", P::answered, &Handler::post_poles_op},
      {"POST", "/api/poles/{id}/save", P::answered, &Handler::post_poles_save},
      {"POST", "/api/reveal/{id}", P::computer_only, &Handler::post_reveal},
      {"POST", "/api/cancel/{id}", P::answered, &Handler::post_cancel},
      {"POST", "/api/forget/{id}", P::answered, &Handler::post_forget},
      {"POST", "/api/retry/{id}", P::answered, &Handler::post_retry},
      {"POST", "/api/convert/{id}", P::answered, &Handler::post_convert},
  };
  constexpr std::string_view ID = "{id}";
  for (const Route& r : table) {
    if (r.method != method) continue;
    const std::size_t at = r.path.find(ID);
    if (at == std::string_view::npos) {
      if (path == r.path) return &r;
    } else if (auto id = job_id_in(path, r.path.substr(0, at), r.path.substr(at + ID.size()))) {
      jid = *id;
      return &r;
    }
  }
  return nullptr;
}

void Handler::do_GET() { dispatch("GET"); }

void Handler::do_POST() { dispatch("POST"); }

void Handler::dispatch(std::string_view method) {
  const std::string path(ls::target_path(this->path()));
  const ls::Query query = ls::parse_query(ls::target_query(this->path()));
  const bool post = method == "POST";
  if (!host_ok() || (post && !origin_ok())) return error(400, BAD_HOST);
  RouteCall call{query, ""};
  const Route* route = find_route(method, path, call.jid);
  const bool api = starts_with(path, "/api/");
  if (route && !api) return (this->*route->answer)(call);
  // Any other GET outside the API is unknown at once; a POST needs the token first.
  if (!post && !api) return error(404, "Tidak ada.");
  // A start asking whether this is its instance proves nothing with the token itself.
  if (answer_instance_ping()) return;
  if (!token_ok(query)) return error(403, BAD_TOKEN);
  the_app().seen();
  if (!route) return error(404, "Tidak ada.");
  // Dialogs appear on the computer's screen: a phone is told to pick on its own side.
  if (remote() && route->phone == ForPhone::pick_on_phone)
    return json(Json{{"ok", false}, {"fallback", true}});
  if (remote() && route->phone == ForPhone::no_folder)
    return json(Json{{"ok", false},
                     {"message", "Pilih folder hanya bisa dari komputer. Di HP pakai Pilih gambar."}});
  // The file manager would open on the computer's screen, where the phone's user may not be.
  if (remote() && route->phone == ForPhone::computer_only)
    return json(Json{{"ok", false}, {"message", "Folder hanya bisa dibuka dari komputer."}});
  (this->*route->answer)(call);
}

std::optional<WebJob> Handler::done_job(const std::string& jid) {
  auto job = the_app().job(jid);
  if (!job || job->status != JobStatus::done) {
    error(404, "Belum selesai.");
    return std::nullopt;
  }
  return job;
}

void Handler::get_page(const RouteCall& c) {
  // A one-use link from the browser opener becomes the page with the token.
  if (open_link_redirect(c.query)) return;
  page(ui_dir() / "index.html");
}

void Handler::get_ui_file(const RouteCall&) {
  const UiFile* f = ui_file(ls::target_path(this->path()));
  send(200, core::read_file(ui_dir() / f->path.substr(1)), f->type);
}

void Handler::get_ping(const RouteCall&) { json(Json{{"ok", true}}); }

void Handler::get_state(const RouteCall&) {
  Json st = the_app().state();
  st["remote"] = remote();
  json(st);
}

void Handler::get_jobs(const RouteCall&) {
  App& app = the_app();
  Json out = Json::object();
  out["jobs"] = app.snapshot();
  out["output"] = app.settings().output.string();
  out["watch"] = app.watch_state();
  out["phone"] = app.phone().brief();
  json(out);
}

void Handler::post_bye(const RouteCall&) {
  the_app().bye();
  json(Json{{"ok", true}});
}

void Handler::post_quit(const RouteCall&) {
  json(Json{{"ok", true}});
  // The loop's end is waited for on a thread of its own: this request thread is one the loop
  // has started, and serve() finishes the shutdown (App::close, the instance file) itself.
  std::thread([server = server()] { server->shutdown(); }).detach();
}

}  // namespace vexel_svg::webapp
