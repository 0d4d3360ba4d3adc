// The accept loop and one connection's life: read the head (bounded in time and size), parse
// it, hand it to a new handler object, close.
#include "nimbal_common/localserver/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.hpp"
#include "nimbal_common/localserver/exchange.hpp"
#include "nimbal_common/localserver/links.hpp"

namespace nimbal_common::localserver {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace detail {

namespace {

// Milliseconds left until `deadline` (at least 0), for poll().
int ms_until(Clock::time_point deadline) {
  // The cast cuts off fractions of a millisecond, so with less than 1 ms left poll() does not wait
  // at all.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The upper bound keeps a very distant deadline within the range of int.
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until fd is readable or `deadline` passes; false on time-out.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms_until(deadline));
    // A hang-up or socket error also counts as readable here; the recv that follows reports it.
    if (r > 0) return true;
    if (r == 0) return false;
    // After a signal the loop goes round and works out the remaining time afresh, so interruptions
    // do not lengthen the wait.
    if (errno != EINTR) return false;
  }
}

// Reads what is there (up to `max`), waiting until `deadline`. 0 bytes: closed, failed or late.
size_t read_some(int fd, char* buf, size_t max, Clock::time_point deadline) {
  if (!wait_readable(fd, deadline)) return 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf, max, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Error replies quote text from the request, such as its first line or method, so characters with
// a meaning in HTML must not reach the page as markup.
std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#x27;"; break;
      default: o += c;
    }
  }
  return o;
}

const char* explanation(int code) {
  switch (code) {
    case 400: return "Bad request syntax or unsupported method";
    case 414: return "URI is too long";
    case 431: return "The server is unwilling to process the request because its header fields "
                     "are too large";
    case 501: return "Server does not support this operation";
    default: return "";
  }
}

}  // namespace

namespace {

// Hands up to n body bytes to `take` in pieces: first what came with the head, then from the
// socket, each wait limited by the body time-out. Returns the number of bytes handed over.
template <class Take>
size_t pull_body(Exchange& ex, size_t n, Take take) {
  // With n = 100 and 30 bytes pending, those 30 are handed over first and at most 70 are read from
  // the socket. If more than n bytes are pending, the rest stays in ex.pending.
  size_t done = std::min(n, ex.pending.size());
  take(ex.pending.data(), done);
  ex.pending.erase(0, done);
  char buf[65536];
  while (done < n) {
    // The deadline is set anew for each read: a slow client that keeps sending is served to the
    // end, while one that falls silent is dropped after body_timeout.
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(ex.limits.body_timeout));
    size_t got = read_some(ex.fd, buf, std::min(sizeof buf, n - done), deadline);
    if (got == 0) break;
    take(buf, got);
    done += got;
  }
  return done;
}

}  // namespace

// The result is shorter than n when the client closed, failed or fell silent, so a caller that
// needs the whole body must compare the size.
std::string Exchange::read_body(size_t n) {
  std::string out;
  // n may be just what the client claimed, so no more than 64 MiB is reserved ahead; a longer body
  // still fits, as the string grows while bytes arrive.
  out.reserve(std::min<size_t>(n, size_t{1} << 26));
  pull_body(*this, n, [&](const char* p, size_t k) { out.append(p, k); });
  return out;
}

// Goes the same way as read_body, with the same time-outs, but keeps nothing, so a large body
// costs no memory.
void Exchange::discard_body(size_t n) {
  pull_body(*this, n, [](const char*, size_t) {});
}

// One send may take just part of the bytes, so the loop goes on from where it stopped.
void Exchange::write_all(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE would by
    // default end the whole process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The send time-out that serve_connection sets also arrives here, as an errno value.
      core::throw_os_error(errno, "socket");
    }
    done += static_cast<size_t>(n);
  }
}

const char* reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // A code missing from the list gets an empty phrase; the status line is still well formed,
    // with a space after the number.
    default: return "";
  }
}

// Gives the status line and the first two headers without the closing blank line, so the caller
// must add its own headers and then end the head.
std::string status_head(int code, const std::string& server_version) {
  char date[64];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r writes into the local tm; gmtime would share one buffer among the connection threads.
  gmtime_r(&t, &tm);
  // Fixed English names, because HTTP dates must not follow the locale as strftime would.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  std::string s = "HTTP/1.0 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  s += "Server: " + server_version + "\r\n";
  s += "Date: ";
  s += date;
  s += "\r\n";
  return s;
}

std::string error_reply(int code, const std::string& message, const std::string& server_version,
                        bool head_only) {
  std::string body =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
      "        <title>Error response</title>\n    </head>\n    <body>\n"
      "        <h1>Error response</h1>\n"
      "        <p>Error code: " + std::to_string(code) + "</p>\n"
      "        <p>Message: " + html_escape(message) + ".</p>\n"
      "        <p>Error code explanation: " + std::to_string(code) + " - " + explanation(code) +
      ".</p>\n    </body>\n</html>\n";
  std::string s = status_head(code, server_version);
  s += "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n";
  // The length is that of the full body even when head_only leaves it out, as a reply to HEAD
  // should announce what GET would send.
  s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!head_only) s += body;
  return s;
}

// Valid sequences are copied unchanged and broken ones replaced, so the result is valid UTF-8 for
// any input. E2 82 41 gives one replacement and "A"; ED A0 80, an encoded surrogate, gives three,
// because A0 is outside the range allowed after ED and the two bytes left over cannot start a
// sequence.
std::string utf8_replace(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  const auto cont = [&](size_t k) {
    return k < b.size() && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80;
  };
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (no overlongs, no surrogates, <= U+10FFFF).
    size_t len = 0;
    // The usual range of a second byte; the branches for E0, ED, F0 and F4 narrow it. A first byte
    // that fits no branch leaves len at 0 and is replaced on its own.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    // k counts the bytes used up in this round. It is at least 1, so the loop moves on for any
    // input.
    size_t k = 1;
    if (len) {
      unsigned char c1 = i + 1 < b.size() ? static_cast<unsigned char>(b[i + 1]) : 0;
      if (i + 1 < b.size() && c1 >= lo && c1 <= hi) {
        k = 2;
        while (k < len && cont(i + k)) ++k;
      }
    }
    if (len && k == len) {
      out.append(b.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";  // one replacement for the maximal invalid prefix
    }
    i += k;
  }
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

struct Server::Loop {
  // Guards the two flags below and the closing of the listening socket.
  std::mutex mu;
  std::condition_variable cv;
  // True while serve_forever runs; shutdown waits on cv for it to become false.
  bool running = false;
  // A request to end. serve_forever clears it on leaving, so the same server can run its loop
  // again.
  bool stop = false;
};

struct Server::Peers {
  // Guards both containers, which the accept loop and the connection threads use at the same time.
  std::mutex mu;
  std::unordered_map<std::string, int> open;  // connections being served, per client address
  // Addresses exempt from the per-address limit, the reserve and the shorter head time-out;
  // max_connections still applies to them.
  std::unordered_set<std::string> trusted;
};

namespace {

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is defined for unsigned char values and EOF, so a plain negative char must be
           // cast first.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

enum class HeadResult { ok, silent, bad };

// The status code and message for error_reply; they have a meaning just when read_head returns
// bad.
struct HeadError {
  int code = 0;
  std::string message;
};

// Reads and parses the request head into `ex`. On `bad`, `err` says which error reply to send;
// `silent` closes without a reply (nothing sent, a time-out, the client went away).
HeadResult read_head(detail::Exchange& ex, HeadError& err) {
  // One deadline for the whole head, so sending a byte now and then does not buy a client more
  // time.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(ex.limits.head_timeout));
  std::string buf;
  std::vector<std::string> lines;
  size_t line_start = 0;
  char chunk[16384];
  for (;;) {
    size_t nl = buf.find('\n', line_start);
    if (nl == std::string::npos) {
      // Checked before the line is complete, so that a client which sends no newline cannot make
      // the buffer grow without end.
      if (buf.size() - line_start > ex.limits.max_line) {
        // While no line is stored the long one is the request line, hence 414; later ones are
        // headers and get 431.
        err = lines.empty() ? HeadError{414, "Request-URI Too Long"}
                            : HeadError{431, "Line too long"};
        return HeadResult::bad;
      }
      size_t got = detail::read_some(ex.fd, chunk, sizeof chunk, deadline);
      if (got == 0) return HeadResult::silent;
      buf.append(chunk, got);
      continue;
    }
    // A line can also arrive whole within one chunk, past the check above; this count includes its
    // newline.
    if (nl + 1 - line_start > ex.limits.max_line) {
      err = lines.empty() ? HeadError{414, "Request-URI Too Long"}
                          : HeadError{431, "Line too long"};
      return HeadResult::bad;
    }
    std::string line = buf.substr(line_start, nl - line_start);
    line_start = nl + 1;
    // Lines ending in a bare newline are accepted as well as those ending in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines.empty() && line.empty()) return HeadResult::silent;  // no request at all
    if (!lines.empty() && line.empty()) break;
    lines.push_back(std::move(line));
    // The request line is not counted. Continuation lines are, though they later join another
    // header.
    if (static_cast<int>(lines.size()) - 1 > ex.limits.max_headers) {
      err = {431, "Too many headers"};
      return HeadResult::bad;
    }
  }
  // The last read may have gone past the blank line; these first body bytes are kept for
  // pull_body, which takes them before it reads the socket.
  ex.pending = buf.substr(line_start);

  // Our own split of the header lines (continuation lines join the previous value), kept in
  // the order received. Content-Length and Transfer-Encoding are judged by the handler when it
  // reads a body, so the parser below does not see them.
  Headers headers;
  std::optional<std::string> length;
  // A second copy of the head is built for the parser, with CR LF line ends and without the two
  // length headers.
  std::string for_parser = lines[0] + "\r\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if ((l[0] == ' ' || l[0] == '\t') && !headers.empty()) {
      // "X: a" followed by "  b" becomes the value "a b"; a continuation of blanks alone adds
      // nothing.
      auto b = l.find_first_not_of(" \t");
      if (b != std::string::npos) headers.back().second += " " + l.substr(b);
      for_parser += l + "\r\n";
      continue;
    }
    auto colon = l.find(':');
    if (colon == std::string::npos || colon == 0) {
      err = {400, "Bad request syntax"};
      return HeadResult::bad;
    }
    std::string name = l.substr(0, colon);
    std::string value = l.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t");
    // Blanks around the value are cut: "  a b " becomes "a b", and a value of nothing but blanks
    // becomes empty.
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    // Two lengths that differ leave it open where this request ends and the next begins;
    // a proxy in front that picked the other one would see a different request than we do.
    if (iequal(name, "Content-Length")) {
      // A repeated header with the same text is let through; the comparison is of text, so "5" and
      // "05" conflict.
      if (length && *length != value) {
        err = {400, "Conflicting Content-Length"};
        return HeadResult::bad;
      }
      length = value;
    }
    headers.emplace_back(name, value);
    if (iequal(name, "Content-Length") || iequal(name, "Transfer-Encoding")) {
      for_parser += "X-Nimbal-Held: 1\r\n";  // keeps continuation lines attached to something
    } else {
      for_parser += l + "\r\n";
    }
  }
  for_parser += "\r\n";

  http::request_parser<http::empty_body> parser;
  // The limits on lines and headers were applied above; this one is set just over the size of the
  // text so that the parser does not refuse it for length.
  parser.header_limit(static_cast<std::uint32_t>(for_parser.size() + 1));
  boost::system::error_code ec;
  size_t used = 0;
  while (!ec && !parser.is_header_done() && used < for_parser.size())
    used += parser.put(boost::asio::buffer(for_parser.data() + used, for_parser.size() - used), ec);
  // The parser is given the complete head, so one it regards as unfinished is as malformed as one
  // it rejects.
  if (ec || !parser.is_header_done()) {
    err = {400, "Bad request syntax ('" + lines[0] + "')"};
    return HeadResult::bad;
  }
  const auto& req = parser.get();
  ex.method = std::string(req.method_string());
  ex.target = std::string(req.target());
  // The parser gives the version as major times ten plus minor, so 10 stands for HTTP/1.0.
  ex.version = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  ex.headers = std::move(headers);
  return HeadResult::ok;
}

// After the reply: no more sending, then a short drain of what the client still sends, so that
// closing with unread bytes does not reset the connection before the client read the reply.
void finish(int fd) {
  ::shutdown(fd, SHUT_WR);
  // The drain ends after a second in all or about 1 MiB, so neither a slow sender nor a busy one
  // can hold the thread for long.
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
  char buf[16384];
  size_t total = 0;
  while (total < (1u << 20)) {
    size_t got = detail::read_some(fd, buf, sizeof buf, deadline);
    if (got == 0) break;
    total += got;
  }
  ::close(fd);
}

// accept4, pausing a moment when the process is out of descriptors or memory, so that the loop
// gives running requests time to end instead of spinning.
int accept_connection(int fd, sockaddr_in& peer, socklen_t& len) {
  int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (c < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return c;
}

// Serves one request on fd and closes it at the end, whatever the outcome. A head_timeout above 0
// replaces the server's own value for this connection alone.
void serve_connection(std::shared_ptr<Server> server, HandlerFactory factory, int fd,
                      std::string peer, int peer_port, double head_timeout = 0) {
  detail::Exchange ex;
  ex.fd = fd;
  ex.server = server;
  // A copy, so the changed head time-out below stays with this connection.
  ex.limits = server->limits;
  if (head_timeout > 0) ex.limits.head_timeout = head_timeout;
  ex.client_address = std::move(peer);
  ex.client_port = peer_port;
  // A client that stops reading must not hold the thread forever.
  timeval tv{static_cast<time_t>(ex.limits.body_timeout), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  try {
    HeadError err;
    HeadResult r = read_head(ex, err);
    if (r == HeadResult::ok) {
      std::unique_ptr<BaseHandler> h = factory();
      // Must come before the do_ call, as it ties the handler to this exchange. The handler is
      // declared in the inner block and is therefore destroyed before ex.
      detail_attach(*h, &ex);
      if (ex.method == "GET") {
        h->do_GET();
      } else if (ex.method == "HEAD") {
        h->do_HEAD();
      } else if (ex.method == "POST") {
        h->do_POST();
      } else {
        ex.write_all(detail::error_reply(501, "Unsupported method ('" + ex.method + "')",
                                         h->server_version(), false));
      }
    } else if (r == HeadResult::bad) {
      // No request was parsed, so this handler serves just to supply the server_version for the
      // reply.
      std::unique_ptr<BaseHandler> h = factory();
      ex.write_all(detail::error_reply(err.code, err.message, h->server_version(), false));
    }
  } catch (...) {
    // A failed request ends with its connection closed; the server logs nothing.
  }
  finish(fd);
}

}  // namespace

std::shared_ptr<Server> Server::bind(const std::string& host, int port, HandlerFactory factory,
                                     ServedApp* app, AddressReuse reuse) {
  std::shared_ptr<Server> s(new Server());
  s->host_ = host;
  s->factory_ = std::move(factory);
  s->app_ = app;
  if (app) {
    // The weak pointer is empty when no shared_ptr owns the application. app_shared_ records that
    // now, because later an expired pointer has to mean that the application has gone.
    s->app_owner_ = app->weak_from_this();
    s->app_shared_ = !s->app_owner_.expired();
  }
  s->links_ = std::make_shared<LinkState>();
  s->loop_ = std::make_shared<Loop>();
  s->peers_ = std::make_shared<Peers>();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    core::throw_os_error(EINVAL, host);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) core::throw_os_error(errno, host);
  // With the option set, a restart can bind the port while old connections still linger in
  // TIME_WAIT.
  if (reuse == AddressReuse::reuse) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Saved at once, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    core::throw_os_error(err, host + ":" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s->fd_ = fd;
  // Read back from the socket, because with port 0 the system picks a free port.
  s->port_ = ntohs(addr.sin_port);
  // The pipe lets shutdown wake the loop out of poll(). Non-blocking ends are needed so that
  // draining it stops when it is empty and writing to it cannot hang.
  if (::pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    // The descriptor is already closed; without this the destructor would close the same number
    // again.
    s->fd_ = -1;
    core::throw_os_error(err, "pipe");
  }
  return s;
}

// Connection threads hold a shared_ptr to the server, so this runs after the last of them has let
// go. The pipe is closed here and not in server_close, which leaves shutdown usable after the
// socket is closed.
Server::~Server() {
  server_close();
  for (int& w : wake_)
    if (w >= 0) ::close(w), w = -1;
}

// Accepts connections on the calling thread and gives each its own detached thread, until shutdown
// is called or the socket is closed. Those threads may still be running when it returns; wait_idle
// waits for them.
void Server::serve_forever(double poll_interval) {
  {
    std::lock_guard<std::mutex> g(loop_->mu);
    loop_->running = true;
  }
  // 0.5 gives 500 ms. The minimum of 1 ms keeps a tiny interval from spinning and a negative one
  // from making poll() wait without limit.
  const int wait_ms = std::max(1, static_cast<int>(poll_interval * 1000));
  for (;;) {
    {
      std::lock_guard<std::mutex> g(loop_->mu);
      if (loop_->stop || fd_ < 0) break;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, wait_ms);
    if (r <= 0) continue;
    // The wake bytes are drained and the flags read again at the top; without draining, poll()
    // would return at once in every later round.
    if (p[1].revents) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int c = accept_connection(fd_, peer, len);
    if (c < 0) continue;
    // The overall limit applies to all clients, trusted ones too; a value of 0 turns it off.
    if (limits.max_connections > 0 && active_->load() >= limits.max_connections) {
      ::close(c);
      continue;
    }
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    const std::string peer_ip(ip);
    double head_timeout = 0;
    {
      std::lock_guard<std::mutex> g(peers_->mu);
      const bool trusted = peers_->trusted.count(peer_ip) > 0;
      // The lookup creates an entry of 0 for a new address, which is why a refusal below has to
      // erase it again.
      int& from_there = peers_->open[peer_ip];
      // The last places are kept for trusted addresses: with max_connections 100 and reserved 10,
      // others are refused once 90 are running.
      const bool crowded = limits.max_connections > 0 && !trusted &&
                           active_->load() >= limits.max_connections - limits.reserved;
      // With per_address 4, the fourth connection still finds a count of 3 and is accepted; the
      // fifth is refused.
      if ((limits.per_address > 0 && !trusted && from_there >= limits.per_address) || crowded) {
        if (from_there == 0) peers_->open.erase(peer_ip);
        ::close(c);
        continue;
      }
      ++from_there;
      if (!trusted) head_timeout = limits.stranger_head_timeout;
    }
    const auto peers = peers_;
    // Undoes the count made above. It must run once on each path after this point, or the address
    // would slowly use up its allowance; entries that reach 0 are removed so the map does not
    // grow.
    const auto leave = [peers, peer_ip] {
      std::lock_guard<std::mutex> g(peers->mu);
      auto it = peers->open.find(peer_ip);
      if (it != peers->open.end() && --it->second <= 0) peers->open.erase(it);
    };
    // The ownership taken here moves into the thread, so a shared application stays alive until
    // its request has ended.
    auto owner = hold_app();
    if (!owner) {  // the application has gone: nobody left to answer
      leave();
      ::close(c);
      continue;
    }
    auto self = shared_from_this();
    auto active = active_;
    // Counted before the thread starts, so the next round's limits and wait_idle already see this
    // connection.
    active->fetch_add(1);
    try {
      std::thread([self, f = factory_, c, peer_ip, pp = ntohs(peer.sin_port), head_timeout, leave,
                   active, owner = std::move(*owner)]() mutable {
        serve_connection(self, f, c, peer_ip, pp, head_timeout);
        leave();
        // The application may end here, when this request was the last to hold it; it is
        // still counted as running until then.
        owner.reset();
        active->fetch_sub(1);
      }).detach();
    } catch (...) {
      // No thread could be started, so the counts and the socket are given back here and the loop
      // goes on.
      leave();
      active->fetch_sub(1);
      ::close(c);
    }
  }
  // Still under the lock, running and stop are reset together, so a waiting shutdown sees the
  // finished state and an old stop request does not end a later run.
  std::lock_guard<std::mutex> g(loop_->mu);
  loop_->running = false;
  loop_->stop = false;
  loop_->cv.notify_all();
}

// Serves a connection accepted elsewhere, on the caller's thread, and takes over fd: it is closed
// on both paths. Such a connection is not counted in active_ or the peer table, so limits on
// numbers and wait_idle leave it out.
void Server::serve_socket(int fd, const std::string& peer, int peer_port) {
  const auto owner = hold_app();
  if (!owner) {
    ::close(fd);
    return;
  }
  serve_connection(shared_from_this(), factory_, fd, peer, peer_port);
}

// Three answers are possible: absent when a shared application has gone, an empty pointer when no
// shared_ptr owned it at bind time (the caller must then keep it alive), or else a pointer that
// holds it. Callers must test the optional, not the pointer inside.
std::optional<std::shared_ptr<ServedApp>> Server::hold_app() const {
  if (!app_shared_) return std::shared_ptr<ServedApp>();
  std::shared_ptr<ServedApp> owner = app_owner_.lock();
  if (!owner) return std::nullopt;
  return owner;
}

// Returns once the loop has ended. It must not be called on the thread that runs serve_forever,
// which would then wait for itself.
void Server::shutdown() {
  std::unique_lock<std::mutex> g(loop_->mu);
  loop_->stop = true;
  if (wake_[1] >= 0) {
    char one = 1;
    (void)!::write(wake_[1], &one, 1);
  }
  // With no loop running there is nothing to wait for, but stop stays set, so the next
  // serve_forever returns at once.
  if (!loop_->running) return;
  loop_->cv.wait(g, [&] { return !loop_->running; });
}

// Takes effect for connections accepted from now on. The text is compared with what inet_ntop
// writes, so it must be a plain dotted address such as 127.0.0.1.
void Server::trust_address(const std::string& ip) {
  std::lock_guard<std::mutex> g(peers_->mu);
  peers_->trusted.insert(ip);
}

// Looks at the counter every 5 ms; false means that requests were still running when the time was
// up. With 0 seconds it is a single check.
bool Server::wait_idle(double seconds) const {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  while (active_->load() > 0) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Closes the listening socket and leaves running connections alone. A second call does nothing, so
// the destructor may follow an explicit close. The loop polls fd_ without the lock, so it should
// have ended before this is called.
void Server::server_close() {
  std::lock_guard<std::mutex> g(loop_->mu);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::shared_ptr<Server> make_server(ServedApp* app, HandlerFactory factory, int port) {
  // Bound to the loopback address, so other machines cannot connect.
  return Server::bind("127.0.0.1", port, std::move(factory), app, AddressReuse::reuse);
}

std::shared_ptr<Server> make_exclusive_server(const std::string& host, int port,
                                              HandlerFactory factory, ServedApp* app) {
  // Here SO_REUSEADDR stays unset, so binding can fail while old connections on the port linger.
  return Server::bind(host, port, std::move(factory), app, AddressReuse::exclusive);
}

}  // namespace nimbal_common::localserver
