// The start of the web user interface, its server, the inbox clean-up at start and the phone
// switch.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "nimbal_common/appdirs/appdirs.hpp"
#include "nimbal_common/localserver/hooks.hpp"
#include "nimbal_common/platform/memory.hpp"
#include "nimbal_common/phone/gate.hpp"
#include "vexel_svg/webapp/handler_detail.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace vexel_svg::webapp {

fs::path UI_DIR() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path() : exe.parent_path()) / "webui";
}

fs::path INSTANCE_FILE() { return nimbal_common::appdirs::app_dir(APP_NAME) / "webapp.json"; }

fs::path INBOX() { return nimbal_common::appdirs::inbox_dir(APP_NAME); }

std::shared_ptr<ls::Server> make_server(App& app, int port) {
  return ls::make_server<Handler>(&app, port);
}

void _clean_inbox() {
  const double cutoff =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      86400.0;
  std::error_code ec;
  fs::directory_iterator it(INBOX(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return;
    const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    if (mtime < cutoff) _unlink(it->path());
  }
}

bool App::phone_switch(bool on, bool remember) {
  bool ok = true;
  if (on) ok = phone_->start(nimbal_common::phone::phone_server<Handler>(this, *phone_));
  else phone_->stop();
  if (remember) change_settings([&](Settings& s) { s.phone_wanted = on && ok; });
  return ok;
}

int main(bool open_browser, int port, bool demo) {
  const fs::path instance = INSTANCE_FILE();
  if (open_browser && ls::mac_start(instance)) return 0;
  if (ls::find_running_instance(instance))
    return ls::serve(nullptr, ls::handler_factory<Handler>(), instance, open_browser, port);
  _clean_inbox();
  // Each request runs on a thread of its own: without shared arenas the memory that short-lived
  // threads freed stays with their arenas, and the resident size grows with use.
  nimbal_common::platform::limit_heap_arenas(2);
  // Shared, so that a request still running when serve returns (a client that stalls, a long
  // editor operation) keeps the application whole until it ends.
  const auto app = std::make_shared<App>();
  // At a normal start the link comes back because it was on last time, and that wish stays
  // whatever the outcome (the next start tries again); a demo start remembers its outcome.
  if (demo || app->settings().phone_wanted) app->phone_switch(true, demo);
  if (demo) app->set_start_page("/?hp=1");
  return ls::serve(app.get(), ls::handler_factory<Handler>(), instance, open_browser, port);
}

}  // namespace vexel_svg::webapp
