#pragma once
// The web API: Handler answers every request of the page (and, behind the phone side's gate,
// of the paired phone) on the application object App that the local server is bound to.
//
// Every request is checked before its route is looked at: GET needs an allowed Host; POST an
// allowed Host and Origin; every "/api/" route and every POST (but the phone page's form) the
// session token, from the "X-Nimbal-Token" header or the query's "k", never from a body. The
// path is compared as sent: not decoded, not normalised, letter case counted. Replies are JSON
// maps in the routes' own key order; refusals of an understood request are 200 with "ok" false;
// errors are {"ok": false, "message"} with 400, 403, 404, 413 or 415. An error that a route
// does not expect (a missing page file, a full disk) ends the request without a reply.
//
// A handler keeps nothing between requests: all state is App's. Route code copies what it needs
// of App under App::lock and never holds the lock across a dialog, a file or the editor.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "vexel_svg/webapp/app.hpp"

namespace vexel_svg::webapp {

namespace ls = nimbal_common::localserver;

// Largest picture or SVG upload, and largest JSON body of the object editor's routes.
inline constexpr std::size_t MAX_UPLOAD = 62914560;
inline constexpr std::size_t POLES_BODY = MAX_UPLOAD;
// The longest upload name, in characters, before anything else looks at it.
inline constexpr std::size_t NAME_CHARS = 200;

// The page files: the "webui" folder beside the running executable (the build copies it there).
fs::path UI_DIR();
// The single-instance file (port, token, process id) in the application folder.
fs::path INSTANCE_FILE();
// Where uploaded pictures are kept while their jobs need them.
fs::path INBOX();

// The policy of results and sources sent from the API's own origin: an SVG opened there runs
// no script and reaches nothing, so an uploaded SVG cannot read the session token.
inline constexpr const char* FILE_CSP = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

class Handler : public ls::BaseHandler {
 public:
  std::size_t max_body() const override { return MAX_UPLOAD; }
  std::string server_version() const override { return "nimbalVector"; }
  // Where the page files are read from (tests point it at files of their own).
  virtual fs::path ui_dir() const { return UI_DIR(); }

  void do_GET() override;
  void do_POST() override;

  // The computer's phone controls, shared by "/api/phone" and the phone page's forms: performs
  // "on", "off", "accept", "reject" or "forget" (any other text: nothing) and returns the phone
  // link's status taken afterwards.
  core::Json _phone_act(const std::string& act);
  // The computer-side phone page (its own token check: a wrong token is a 404).
  void _phone_page(const ls::Query& query);
  // The page's forms: the token from the form, the action, then 303 back to the page.
  void _phone_form();

 protected:
  App& the_app() const { return app_as<App>(); }

 private:
  // One route each; `path` is the path part of the target, `query` its decoded query.
  void get_api(const std::string& path, const ls::Query& query);
  void post_api(const std::string& path, const ls::Query& query);
  void get_file(const std::string& jid, bool svg);
  void get_colors(const std::string& jid);
  void get_poles(const std::string& jid);
  void post_quit();
  void post_upload(const ls::Query& query);
  void post_pick_folder();
  void post_pick_files();
  void post_open_svg();
  void post_upload_svg(const ls::Query& query);
  void post_preset();
  void post_formats();
  void post_watch();
  void post_open_output();
  void post_recolor(const std::string& jid);
  void post_poles_op(const std::string& jid);
  void post_poles_save(const std::string& jid);
  void post_phone();
  void post_action(const std::string& action, const std::string& jid);

  // A copy of the job record, taken under App::lock; absent for an unknown id.
  std::optional<core::Json> job_copy(const std::string& jid) const;
  // The done job `jid`, or the 404 "Belum selesai." written and absent.
  std::optional<core::Json> done_job(const std::string& jid);
};

// The local server of `app` on 127.0.0.1 at `port` (0: any free port), not yet serving.
std::shared_ptr<ls::Server> make_server(App& app, int port = 0);

// The web user interface: reuses a running instance (its page opened when `open_browser`),
// else clears old uploads, makes the App, switches the phone link on when it was on last time
// or in demo mode, and serves until the application ends. Returns the exit code, 0.
int main(bool open_browser = true, int port = 0, bool demo = false);

}  // namespace vexel_svg::webapp
