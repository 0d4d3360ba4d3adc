// serve(): the start and orderly end of the web page's server, the single-instance rule and the
// browser opener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "nimbal_common/localserver/exchange.hpp"
#include "nimbal_common/localserver/hooks_detail.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "nimbal_common/platform/desktop.hpp"
#include "nimbal_common/platform/secret_file.hpp"

namespace nimbal_common::localserver {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// A TCP connection to 127.0.0.1:port within `timeout` seconds; -1 on any failure.
int connect_loopback(int port, double timeout) {
  if (port <= 0 || port > 65535) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout * 1000));
    } while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (r <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The instance file's "port" as an integer: a number (a fraction is cut off) or its text.
std::optional<long long> port_of(const core::Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    return u > 1'000'000 ? std::nullopt : std::optional<long long>(static_cast<long long>(u));
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!(d > -1e9 && d < 1e9)) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_string()) return detail::int_text(v.get<std::string>());
  return std::nullopt;
}

std::optional<core::Json> read_json_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  try {
    return core::loads(ss.str());
  } catch (...) {
    return std::nullopt;
  }
}

// GET of the ping path with a fresh challenge and without the token; true when the answer is an
// HTTP reply with status 200 whose X-Nimbal-Proof is the proof of `token` for that challenge.
bool ping(int port, const std::string& token, double timeout) {
  if (token.empty()) return false;
  int fd = connect_loopback(port, timeout);
  if (fd < 0) return false;
  timeval tv{static_cast<time_t>(timeout), static_cast<suseconds_t>((timeout - static_cast<long>(timeout)) * 1e6)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string challenge = new_challenge();
  const std::string req = std::string("GET ") + PING_PATH + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\nX-Nimbal-Challenge: " + challenge +
                          "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
  bool ok = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // the body is not read
  boost::system::error_code ec;
  std::string buf;
  char chunk[4096];
  while (ok && !parser.is_header_done()) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t used = parser.put(boost::asio::buffer(buf), ec);
    if (ec == http::error::need_more) ec = {};
    if (ec) break;
    buf.erase(0, used);
  }
  ::close(fd);
  if (!ok || ec || !parser.is_header_done() || parser.get().result_int() != 200) return false;
  const auto sent = parser.get().find("X-Nimbal-Proof");
  if (sent == parser.get().end()) return false;
  const std::string want = instance_proof(token, challenge);
  const auto proof = sent->value();
  return proof.size() == want.size() &&
         sodium_memcmp(proof.data(), want.data(), want.size()) == 0;
}

std::string page_url(int port, const std::string& start, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + start +
         (start.find('?') != std::string::npos ? "&" : "?") + "k=" + token;
}

void print_line(std::ostream* out, const std::string& line) {
  std::ostream& o = out ? *out : std::cout;
  o << line << "\n";
  o.flush();
}

// Every connection, upload and worker pipe takes a file descriptor: the common soft limit of 1024
// is reached by a few hundred idle clients, so a server raises it to the hard limit it may use.
void raise_open_files_limit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &l);  // a limit that stays lower only means fewer connections
}

// Deletes the instance file while it still names this process.
void remove_instance_file(const fs::path& file) {
  auto j = read_json_file(file);
  if (!j || !j->is_object() || !j->contains("pid")) return;
  const auto& pid = (*j)["pid"];
  if (!pid.is_number_integer() || pid.get<long long>() != static_cast<long long>(::getpid()))
    return;
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

std::string instance_json(int port, const std::string& token, long pid) {
  core::Json j = core::Json::object();
  j["port"] = port;
  j["token"] = token;
  j["pid"] = pid;
  return core::dumps(j);
}

std::optional<RunningInstance> find_running_instance(const fs::path& instance_file) {
  try {
    auto j = read_json_file(instance_file);
    if (!j || !j->is_object() || !j->contains("port") || !j->contains("token")) return std::nullopt;
    auto port = port_of((*j)["port"]);
    const auto& tok = (*j)["token"];
    if (!port || *port <= 0 || *port > 65535 || !tok.is_string()) return std::nullopt;
    RunningInstance r;
    r.port = static_cast<int>(*port);
    r.token = tok.get<std::string>();
    if (!ping(r.port, r.token, 1.5)) return std::nullopt;
    r.url = "http://127.0.0.1:" + std::to_string(r.port) + "/?k=" + r.token;
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> running_instance(const fs::path& instance_file) {
  auto r = find_running_instance(instance_file);
  if (!r) return std::nullopt;
  return r->url;
}

bool _port_answers(int port) {
  int fd = connect_loopback(port, 0.3);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string new_token() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char b[24];
  randombytes_buf(b, sizeof b);
  char out[sodium_base64_ENCODED_LEN(24, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, b, sizeof b, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

std::string image_type(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size())
    return "application/octet-stream";
  std::string suffix = name.substr(dot);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> types[] = {
      {".png", "image/png"},  {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".gif", "image/gif"},    {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"}, {".tif", "image/tiff"}, {".tiff", "image/tiff"}};
  for (const auto& [s, t] : types)
    if (suffix == s) return t;
  return "application/octet-stream";
}

void open_page(int port, const std::string& token, const std::string& target, std::ostream* out) {
  if (!platform::open_url(open_link_url(port, token, target)))
    print_line(out, page_url(port, target, token));
}

int serve(ServedApp* app, HandlerFactory factory, const fs::path& instance_file,
          bool open_browser, int port, const ServeOptions& opts) {
  if (auto inst = find_running_instance(instance_file)) {
    // A second start hands over to the running page: opened in the browser, or printed as a
    // one-use link, which keeps the session's token itself out of the output. Opening it says
    // so, or the start would end without a word while no new window may appear.
    if (open_browser) {
      print_line(opts.out, HANDED_OVER);
      open_page(inst->port, inst->token, "/", opts.out);
    } else {
      print_line(opts.out, open_link_url(inst->port, inst->token, "/"));
    }
    return 0;
  }
  if (_detach_on_mac(open_browser)) return 0;
  // Without an application object (the instance that answered a moment ago has gone) there is
  // no session to serve: nothing is bound.
  if (!app) return 0;

  raise_open_files_limit();
  std::shared_ptr<Server> server = make_server(app, std::move(factory), port);
  server->limits = opts.limits;
  port = server->port();
  const std::string start = app->start_page().value_or("/");
  const std::string token = app->token();
  try {
    platform::write_secret_file(instance_file, instance_json(port, token, ::getpid()));
  } catch (...) {
    // Later starts will not find this instance and start another; this one serves anyway.
  }

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      if (cv.wait_for(g, std::chrono::duration<double>(opts.watchdog_interval),
                      [&] { return stopped; }))
        return;
      g.unlock();
      const bool exit_now = app->should_exit();
      g.lock();
      if (exit_now) {
        g.unlock();
        server->shutdown();
        return;
      }
    }
  });
  std::thread browser;
  if (open_browser) {
    browser = std::thread([&, port, token, start] {
      std::unique_lock<std::mutex> g(mu);
      if (cv.wait_for(g, std::chrono::duration<double>(opts.browser_delay), [&] { return stopped; }))
        return;
      g.unlock();
      open_page(port, token, start, opts.out);
    });
  } else {
    print_line(opts.out, page_url(port, start, token));
  }
  if (opts.on_bound) opts.on_bound(server);

  std::exception_ptr failure;
  try {
    server->serve_forever(opts.poll_interval);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> g(mu);
    stopped = true;
  }
  cv.notify_all();
  watchdog.join();
  if (browser.joinable()) browser.join();
  server->server_close();
  try {
    app->close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  remove_instance_file(instance_file);
  server->wait_idle(2.0);
  if (failure) std::rethrow_exception(failure);
  return 0;
}

}  // namespace nimbal_common::localserver
