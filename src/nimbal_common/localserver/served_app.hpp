#pragma once
// What the local server needs of the application object it serves. The web app's App derives
// from ServedApp; tests derive small apps of their own.
//
// An object that a std::shared_ptr owns is kept alive by every connection thread while it
// serves a request, so a request that outlasts serve() (a stalled client, a long operation)
// never reaches a destroyed object; once the object is gone, new connections are closed
// unanswered. An object owned otherwise must outlive every request itself.
#include <memory>
#include <optional>
#include <string>

namespace nimbal_common::localserver {

class ServedApp : public std::enable_shared_from_this<ServedApp> {
 public:
  virtual ~ServedApp() = default;
  // The session token (32 URL-safe characters, see new_token). Set when the object is made and
  // never changed: request threads read it without a lock.
  virtual std::string token() const = 0;
  // The path (with an optional query) the browser opens first; absent means "/".
  virtual std::optional<std::string> start_page() const { return std::nullopt; }
  // Asked by the watchdog thread alone (never concurrently with itself) every few seconds;
  // true ends the request loop.
  virtual bool should_exit() = 0;
  // Called once, on the thread that called serve(), after the server has stopped and closed.
  virtual void close() = 0;
};

}  // namespace nimbal_common::localserver
