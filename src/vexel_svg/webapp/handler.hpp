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
// Every route stands in one table (Handler::find_route): its method, its path (or the part
// before and after a job id), what a paired phone gets from it, and the member that answers.
//
// A handler keeps nothing between requests: all state is App's, whose methods hand out copies,
// so no route holds App's lock across a dialog, a file or the editor.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

 protected:
  App& the_app() const { return app_as<App>(); }

 private:
  // What a route is given: the decoded query and, for a route under a job id, that id.
  struct RouteCall {
    const ls::Query& query;
    std::string jid;
  };
  // What a paired phone gets from a route: the route's own answer; for a dialog that would
  // open on the computer's screen, the word to pick files on the phone itself, or the folder
  // dialog's refusal; for a file manager opened on the computer, a refusal too.
  enum class ForPhone { answered, pick_on_phone, no_folder, computer_only };
  struct Route {
    std::string_view method;
    // The path as sent; "{id}" stands for a job id (12 characters of 0-9 and a-f).
    std::string_view path;
    ForPhone phone;
    void (Handler::*answer)(const RouteCall&);
  };
  // The route of `method` and `path`, with the job id it names put in `jid`; null for none.
  static const Route* find_route(std::string_view method, const std::string& path,
                                 std::string& jid);
  // The checks every request passes, in their order, then its route.
  void dispatch(std::string_view method);

  // ---- the page and the computer's phone controls (no session token of the API)
  void get_page(const RouteCall& c);
  void get_ui_file(const RouteCall& c);
  // The computer-side phone page (its own token check: a wrong token is a 404).
  void _phone_page(const RouteCall& c);
  // The page's forms: the token from the form, the action, then 303 back to the page.
  void _phone_form(const RouteCall& c);
  // The computer's phone controls, shared by "/api/phone" and the phone page's forms: performs
  // "on", "off", "accept", "reject" or "forget" (any other text: nothing) and returns the phone
  // link's status taken afterwards.
  core::Json _phone_act(const std::string& act);

  // ---- the API
  void get_ping(const RouteCall& c);
  void get_state(const RouteCall& c);
  void get_jobs(const RouteCall& c);
  void get_phone(const RouteCall& c);
  void get_colors(const RouteCall& c);
  void get_poles(const RouteCall& c);
  void get_svg(const RouteCall& c);
  void get_source(const RouteCall& c);
  void post_bye(const RouteCall& c);
  void post_quit(const RouteCall& c);
  void post_phone(const RouteCall& c);
  void post_upload(const RouteCall& c);
  void post_pick_folder(const RouteCall& c);
  void post_pick_files(const RouteCall& c);
  void post_open_svg(const RouteCall& c);
  void post_upload_svg(const RouteCall& c);
  void post_preset(const RouteCall& c);
  void post_formats(const RouteCall& c);
  void post_watch(const RouteCall& c);
  void post_open_output(const RouteCall& c);
  void post_recolor(const RouteCall& c);
  void post_poles_op(const RouteCall& c);
  void post_poles_save(const RouteCall& c);
  void post_reveal(const RouteCall& c);
  void post_cancel(const RouteCall& c);
  void post_forget(const RouteCall& c);
  void post_retry(const RouteCall& c);
  void post_convert(const RouteCall& c);

  // A command on a listed job (else the 404 "Tidak ada."), answered "ok" whatever the App made
  // of it.
  void job_command(const RouteCall& c, const std::function<void(const WebJob&)>& command);
  // The result (`svg`) or the source of the job `jid`, sent as it is.
  void send_file(const std::string& jid, bool svg);
  // The done job `jid`, or the 404 "Belum selesai." written and absent.
  std::optional<WebJob> done_job(const std::string& jid);
};

// The local server of `app` on 127.0.0.1 at `port` (0: any free port), not yet serving.
std::shared_ptr<ls::Server> make_server(App& app, int port = 0);

// The web user interface: reuses a running instance (its page opened when `open_browser`),
// else clears old uploads, makes the App, switches the phone link on when it was on last time
// or in demo mode, and serves until the application ends. Returns the exit code, 0.
int main(bool open_browser = true, int port = 0, bool demo = false);

}  // namespace vexel_svg::webapp
