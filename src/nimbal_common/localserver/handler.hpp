#pragma once
// BaseHandler: the request-handler base of every local HTTP server of the program (the web API's
// Handler derives from it; the phone side derives from that Handler, e.g. a template
// `PhoneGate<H> : H` overriding remote() and hosts()).
//
// One handler object serves one request, on that connection's own thread, and is then destroyed;
// the server speaks HTTP/1.0 (one request per connection, closed after the reply). The server
// makes the object through the HandlerFactory it was given, attaches the request to it and calls
// do_GET / do_POST / do_HEAD; any other method is answered 501 by the server itself. An exception
// that leaves a do_ method ends the connection without a reply (or with the part already sent).
//
// What a derived handler overrides:
//   max_body()        the largest body that error() drains (default MAX_BODY, 60 MiB)
//   server_version()  the Server header's whole value (default "nimbal")
//   remote()          true on the phone side
//   hosts()           the accepted Host values (default "127.0.0.1:<port>", "localhost:<port>")
//   do_GET(), do_POST()   the routes (default: 501, as for a method the handler lacks)
// Everything it needs of the request is here: method(), path() (the raw target, path and query
// as sent), header() (first occurrence, names matched without case), client_address(),
// server_port(), app() (the application object bound to the server), server() (to shut it down
// from a thread of the handler's own, as the quit route does).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "nimbal_common/localserver/served_app.hpp"

namespace nimbal_common::localserver {

class Server;
namespace detail {
struct Exchange;  // one connection's socket, buffered bytes and parsed head (server.cpp)
}

// Header lines in the order they are written or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;
// A parsed query or form: name -> its values in order.
using Query = std::map<std::string, std::vector<std::string>>;

// Parses "a=1&b=2&a=3" the way URL query strings and URL-encoded forms are read: pairs split at
// "&", "+" is a space, percent escapes are decoded as UTF-8 (invalid sequences become U+FFFD);
// pairs with an empty value are dropped unless keep_blank.
Query parse_query(std::string_view qs, bool keep_blank = false);
// The query part of a request target ("" when it has none), and the path part.
std::string_view target_query(std::string_view target);
std::string_view target_path(std::string_view target);

inline constexpr std::size_t MAX_BODY = 62914560;  // 60 MiB

// The page security policy sent with every HTML page: scripts and styles only from the page's
// own files, no inline script, handler or style attribute.
inline constexpr const char* PAGE_CSP =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'";

// A body ended before its Content-Length: the request is abandoned, nothing is answered.
class BodyCutShort : public std::runtime_error {
 public:
  BodyCutShort() : std::runtime_error("the request body ended before its length") {}
};

class BaseHandler {
 public:
  BaseHandler() = default;
  BaseHandler(const BaseHandler&) = delete;
  BaseHandler& operator=(const BaseHandler&) = delete;
  virtual ~BaseHandler() = default;

  // ---- settings a derived handler overrides ----
  virtual std::size_t max_body() const { return MAX_BODY; }
  virtual std::string server_version() const { return "nimbal"; }
  virtual bool remote() const { return false; }
  virtual std::vector<std::string> hosts() const;

  // ---- routes ----
  virtual void do_GET();
  virtual void do_POST();
  // Runs do_GET; every reply through send() then leaves the body out.
  virtual void do_HEAD();

  // ---- the request ----
  const std::string& method() const;
  const std::string& path() const;          // raw request target
  std::optional<std::string> header(std::string_view name) const;
  const Headers& headers() const;           // as received, in order
  const std::string& client_address() const;
  int client_port() const;
  int server_port() const;                  // the port the server is bound to
  ServedApp* app() const;                   // null when the server was made without one
  template <class A>
  A& app_as() const { return static_cast<A&>(*app()); }
  std::shared_ptr<Server> server() const;

  // ---- replies ----
  // Status line, Server, Date, then Content-Type, Content-Length, Cache-Control "no-store",
  // X-Content-Type-Options "nosniff", Referrer-Policy "no-referrer", then `extra` in order, then
  // the body unless the method is HEAD (Content-Length still gives its length).
  void send(int code, std::string_view body, std::string_view ctype, const Headers& extra = {});
  // send() of core::dumps(data) (", " and ": ", non-ASCII as \u escapes) as
  // "application/json; charset=utf-8".
  void json(const core::Json& data, int code = 200);
  // Drains an unread POST body up to max_body(), then replies json() of {"ok": false,
  // "message": message}.
  void error(int code, const std::string& message);
  // The file's bytes as "text/html; charset=utf-8" with Content-Security-Policy PAGE_CSP.
  // A file that cannot be read throws before anything is written.
  void page(const std::filesystem::path& file);
  // A reply without send()'s headers: status line, Server, Date, `headers` in order, the end of
  // the headers, then `body` unless HEAD. The phone form's 303 is written this way.
  void send_plain(int code, const Headers& headers, std::string_view body = {});

  // ---- guards ----
  bool host_ok() const;    // Host (absent: ""), lower-cased, is one of hosts()
  bool origin_ok() const;  // Origin absent/empty, or exactly "http://" + one of hosts()
  // The token is a non-empty X-Nimbal-Token header, else the first "k" of `query`, else "";
  // compared with app()->token() in constant time (false without an app).
  bool token_ok(const Query& query) const;
  // For a GET of PING_PATH from this computer that carries a challenge: replies 200 {"ok": true}
  // with the proof of this server's token and returns true; else returns false and writes
  // nothing. Needs no token: the proof only tells a start that this is its own instance.
  bool answer_instance_ping();

  // ---- bodies ----
  // Content-Length (absent or empty: 0) as a decimal integer; not an integer, below 0, above
  // `limit` or sent together with Transfer-Encoding: absent and nothing read. Otherwise marks the
  // body read and returns that many bytes (fewer when the client ends early or stalls past the
  // server's body time-out).
  std::optional<std::string> read_body(long long limit);
  // read_body(limit) for a body that is kept as it came (an uploaded file): one that ends before
  // its Content-Length, because the client went away or stalled, throws BodyCutShort, which
  // ends the connection without a reply, so a part of a file never becomes a file.
  std::optional<std::string> whole_body(long long limit);
  // read_body(limit) parsed as JSON (UTF-8, a BOM, UTF-16 and UTF-32 recognised; duplicate keys:
  // the last wins). Absent or empty body: {}; invalid JSON, NaN/Infinity, nesting deeper than 64
  // or a top value that is not an object: an empty object. `caps` limit the entries of the
  // object's members while it is read (core::JsonCap).
  core::Json json_body(long long limit = 65536, std::span<const core::JsonCap> caps = {});
  bool body_read() const { return read_; }

  // ---- one-use browser links ----
  // For the start page: when `query` holds a valid, unused "o" link made for this server's
  // token, replies 303 to its target with "k=<token>" added and returns true; else returns
  // false and writes nothing.
  bool open_link_redirect(const Query& query);

 private:
  friend void detail_attach(BaseHandler& h, detail::Exchange* ex);
  // The body length read_body accepts for `limit` (see there), or absent.
  std::optional<std::size_t> body_length(long long limit) const;
  detail::Exchange* ex_ = nullptr;
  bool read_ = false;
};

// Makes one handler object per request.
using HandlerFactory = std::function<std::unique_ptr<BaseHandler>()>;
template <class H>
HandlerFactory handler_factory() {
  return [] { return std::unique_ptr<BaseHandler>(std::make_unique<H>()); };
}

}  // namespace nimbal_common::localserver
