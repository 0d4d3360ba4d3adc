#pragma once
// What the local server needs of the application object it serves. The web app's App derives
// from ServedApp; tests derive small apps of their own.
#include <optional>
#include <string>

namespace nimbal_common::localserver {

class ServedApp {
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
