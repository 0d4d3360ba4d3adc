#pragma once
// The local HTTP server behind the web page: a threaded HTTP/1.0 server on 127.0.0.1 (one thread
// per connection), its start and orderly end (serve), the single-instance rule (the instance file
// plus a ping of the instance it names), and the small shared pieces the phone link uses (the
// exclusive server kind and the port probe).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/served_app.hpp"

namespace nimbal_common::localserver {

// The application object's idle limits (seconds).
inline constexpr int IDLE_EXIT = 600;
inline constexpr int BYE_GRACE = 20;

// How long and how much one connection may take before it is closed without a reply.
struct ServerLimits {
  double head_timeout = 30.0;   // the request line and headers must be in within this time
  double body_timeout = 30.0;   // a body read waits at most this long for more data
  std::size_t max_line = 65536; // longer request line: 414; longer header line: 431
  int max_headers = 100;        // more header lines: 431
  int max_connections = 0;      // connections served at once (0: no limit); more are closed
                                // at accept, so a flood cannot start threads without end
  // For a server open to other machines, three limits on addresses not trusted (see
  // trust_address), so that no client crowds out the others: connections from one such address
  // at once (0: no limit); the room of max_connections they may not use; and their head
  // time-out (0: head_timeout).
  int per_address = 0;
  int reserved = 0;
  double stranger_head_timeout = 0;
};

enum class AddressReuse {
  reuse,      // SO_REUSEADDR before bind (a restart binds while old connections linger)
  exclusive,  // no reuse option at all: the bind fails while any other socket holds the port
};

// A bound, listening server. Connection threads are detached and keep the server's shared state
// alive; after server_close() they finish their request and end. Thread-safe: shutdown() may be
// called from any thread but the one in serve_forever().
class Server : public std::enable_shared_from_this<Server> {
 public:
  // Binds host:port (port 0: any free port) and listens. Throws core::OSError on failure.
  static std::shared_ptr<Server> bind(const std::string& host, int port, HandlerFactory factory,
                                      ServedApp* app, AddressReuse reuse);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  ServedApp* app() const { return app_; }
  ServerLimits limits;  // set before serve_forever

  // Accepts connections until shutdown(); looks for a shutdown request at least every
  // poll_interval seconds.
  void serve_forever(double poll_interval = 0.5);
  // Asks serve_forever to end and waits until it has (returns at once when it is not running).
  void shutdown();
  // Closes the listening socket; running requests are not waited for.
  void server_close();
  // Serves one connection that is already open (one end of a socket pair, in tests and fuzzing)
  // on the calling thread, exactly as a connection thread of serve_forever would, then closes
  // `fd`. `peer` and `peer_port` stand for the client's address.
  void serve_socket(int fd, const std::string& peer = "127.0.0.1", int peer_port = 0);
  // Connection threads still running (for tests and the benchmark).
  int active_connections() const { return active_->load(); }
  // Waits until no connection thread runs, at most `seconds`; true when none runs.
  bool wait_idle(double seconds) const;
  // Marks a client address as trusted (a handler saw a paired device there): it may use the
  // reserved room and has the full head time-out. Thread-safe.
  void trust_address(const std::string& ip);

  // The used nonces of one-use browser links (internal to the server's handlers).
  struct LinkState;
  LinkState& link_state() { return *links_; }

 private:
  Server() = default;
  std::string host_;
  int port_ = 0;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  HandlerFactory factory_;
  ServedApp* app_ = nullptr;
  // Set when a std::shared_ptr owns app_: connection threads hold it while they serve.
  std::weak_ptr<ServedApp> app_owner_;
  bool app_shared_ = false;
  // The owner for one connection: empty with no shared owner; false when app_ is gone.
  std::optional<std::shared_ptr<ServedApp>> hold_app() const;
  std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
  // Connections per client address and the trusted addresses (see ServerLimits).
  struct Peers;
  std::shared_ptr<Peers> peers_;
  std::shared_ptr<LinkState> links_;
  struct Loop;
  std::shared_ptr<Loop> loop_;
};

// The plain server of the web page: 127.0.0.1, address reuse on, requests served by objects that
// `factory` makes, bound to `app`.
std::shared_ptr<Server> make_server(ServedApp* app, HandlerFactory factory, int port = 0);
template <class H>
std::shared_ptr<Server> make_server(ServedApp* app, int port = 0) {
  return make_server(app, handler_factory<H>(), port);
}
// The phone link's server kind: no address reuse, so it never shares a port that another socket
// holds (not even one bound with reuse) and nobody can bind the port while it holds it.
std::shared_ptr<Server> make_exclusive_server(const std::string& host, int port,
                                              HandlerFactory factory, ServedApp* app);

struct ServeOptions {
  double watchdog_interval = 5.0;  // how often App::should_exit is asked
  double browser_delay = 0.3;      // the browser is opened this long after the bind
  double poll_interval = 0.5;
  std::ostream* out = nullptr;     // where the page URL goes without a browser (null: stdout)
  ServerLimits limits;
  // Called on the serving thread once the server is bound and the instance file written, before
  // the request loop starts. Tests take the port here; a start that handles Ctrl+C itself keeps
  // the server to call shutdown() from its signal thread (serve does not touch signals).
  std::function<void(const std::shared_ptr<Server>&)> on_bound;
};

// Serves `app` until its should_exit answers true or a handler shuts the server down, then:
// server closed, app->close(), the instance file removed while it still names this process.
// When a running instance answers, its page is opened (open_browser, after HANDED_OVER is
// written to opts.out) or printed as a one-use link, and 0 is returned without binding; with no
// instance answering and no app, 0 is returned without binding as well.
// The browser is opened on a one-use link ("/?o=..."), never with the token on its command line;
// without a browser the page URL (with "k=") is written as one line to opts.out.
// Before returning it gives request threads still running up to 2 s to end. A request that
// runs longer holds `app` until it ends when a std::shared_ptr owns it (see ServedApp);
// otherwise `app` must outlive every request itself.
// Returns 0; binding errors and errors of the request loop propagate (after the shutdown steps).
int serve(ServedApp* app, HandlerFactory factory, const std::filesystem::path& instance_file,
          bool open_browser = true, int port = 0, const ServeOptions& opts = {});

// The line a start writes when it opens the page of an instance already running.
inline constexpr const char* HANDED_OVER = "nimbalVector is already running: its page opens in the browser.";

// The ping of a start asking whether the instance a file names is still ours: it carries a fresh
// challenge (X-Nimbal-Challenge) and never the token; only a server holding the token can answer
// with instance_proof(token, challenge) (X-Nimbal-Proof). Another program that took over the port
// learns nothing it could use.
inline constexpr const char* PING_PATH = "/api/ping";
std::string instance_proof(const std::string& token, const std::string& challenge);
// 32 URL-safe random characters.
std::string new_challenge();

// The instance a file names, when it answers its ping with the proof.
struct RunningInstance {
  int port = 0;
  std::string token;
  std::string url;  // "http://127.0.0.1:<port>/?k=<token>"
};
std::optional<RunningInstance> find_running_instance(const std::filesystem::path& instance_file);
// The page URL of the running instance named by the file, or absent (any failure).
std::optional<std::string> running_instance(const std::filesystem::path& instance_file);

// The instance file's content: {"port": P, "token": "T", "pid": N} on one line, no line end.
std::string instance_json(int port, const std::string& token, long pid);

// True when something accepts a TCP connection on 127.0.0.1:port within 0.3 s.
bool _port_answers(int port);

// 32 URL-safe characters: Base64 without padding of 24 random bytes.
std::string new_token();

// The MIME type of the path's lower-cased suffix among the nine picture kinds, else
// "application/octet-stream".
std::string image_type(const std::filesystem::path& path);

// One-use links for opening the page without the token on a command line. The link holds the
// target (a start page), the time it was made, a random nonce and an HMAC-SHA-256 of those keyed
// with the session token; a server accepts it once, within OPEN_LINK_TTL seconds.
inline constexpr int OPEN_LINK_TTL = 300;
std::string make_open_link(const std::string& token, const std::string& target);
// "http://127.0.0.1:<port>/?o=<link>"
std::string open_link_url(int port, const std::string& token, const std::string& target);
// Opens the page of the instance at `port` in the default browser through a one-use link; when
// no browser can be started, writes the plain page URL (with "k=") to `out` (null: stdout).
void open_page(int port, const std::string& token, const std::string& target,
               std::ostream* out = nullptr);

}  // namespace nimbal_common::localserver
