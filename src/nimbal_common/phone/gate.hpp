#pragma once
// The phone side of the web API: PhoneSide<H> puts an access gate in front of the request
// handler H (the web API's Handler). Only clients of the local network that name this computer
// by one of its addresses or its ".local" name get in; an unpaired phone sees the PIN pages,
// the paired one (recognised by its device cookie) the web API, minus the routes that stay the
// computer's own. phone_server<H> makes the servers that PhoneLink::start opens; the web app
// switches the link on with `link.start(phone_server<Handler>(&app, link))`.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "nimbal_common/phone/labels.hpp"
#include "nimbal_common/phone/link.hpp"
#include "nimbal_common/phone/pages.hpp"

namespace nimbal_common::phone {

// The gate's test of a client address (true for the local network). Declared here because the
// gate's body is a template and calls it wherever a PhoneSide is made.
bool _private(const std::string& ip);

inline constexpr int PHONE_CONNECTIONS = 32;  // requests the phone server serves at once
// Of those, an address without the paired phone may hold PHONE_PER_ADDRESS and all of them
// together all but PHONE_RESERVED; they have PHONE_STRANGER_HEAD seconds to send the head.
inline constexpr int PHONE_PER_ADDRESS = 4;
inline constexpr int PHONE_RESERVED = 8;
inline constexpr double PHONE_STRANGER_HEAD = 5.0;

template <class H>
class PhoneSide : public H {
 public:
  PhoneLink* phone = nullptr;  // set by the factory for every request

  bool remote() const override { return true; }

  // The link's addresses, then NAME, each with ":" and the bound port.
  std::vector<std::string> hosts() const override {
    const std::string port = ":" + std::to_string(this->server_port());
    std::vector<std::string> out;
    for (const std::string& ip : phone->addresses()) out.push_back(ip + port);
    out.push_back(NAME() + port);
    return out;
  }

  std::string _secret() const {
    auto h = this->header("Cookie");
    return h ? detail::cookie_value(*h, phone->cookie) : std::string();
  }

  void _go(const std::string& where, const std::string& secret = "") {
    localserver::Headers hs{{"Location", where}};
    if (!secret.empty()) hs.emplace_back("Set-Cookie", phone->cookie + "=" + secret + COOKIE_ATTRS);
    hs.emplace_back("Content-Length", "0");
    hs.emplace_back("Cache-Control", "no-store");
    this->send_plain(303, hs);
  }

  // True when the gate has answered; false when the web API is to answer.
  bool _gate() {
    if (!_private(this->client_address())) {
      this->error(403, "Hanya dari jaringan lokal.");
      return true;
    }
    if (!this->host_ok()) {
      phone->addresses(true);  // a newly gained address is accepted at once
      if (!this->host_ok()) {
        this->error(400, "Alamat tidak dikenal.");
        return true;
      }
    }
    const std::string& target = this->path();
    const std::string path(localserver::target_path(target));
    const localserver::Query q = localserver::parse_query(localserver::target_query(target));
    const std::string secret = _secret();
    const bool paired = phone->known(secret);
    // The paired phone's address keeps the server's reserved room and its full head time-out.
    if (paired)
      if (auto s = this->server()) s->trust_address(this->client_address());
    const std::string& method = this->method();
    const std::string home = "/?k=" + this->app()->token();

    if (method == "POST" && path == "/hp-pin") {
      auto origin = this->header("Origin");
      // A form posted from a page the browser treats as opaque sends "null".
      if (!(origin && *origin == "null") && !this->origin_ok()) {
        this->error(400, "Alamat tidak dikenal.");
        return true;
      }
      std::string body = this->read_body(4096).value_or("");
      return _enter(first(localserver::parse_query(body), "pin"));
    }
    if (method == "GET" || method == "HEAD") {
      if (path == "/hp") {
        if (paired) {
          _go(home);
          return true;
        }
        std::string pin = first(q, "pin");
        if (!pin.empty()) return _enter(pin);
        _pin_page("");
        return true;
      }
      if (path == "/hp-wait") {
        if (paired) _go(home);
        else if (phone->waiting(secret)) _wait_page();
        else _pin_page(NOTE_LAPSED);
        return true;
      }
      if (path == "/favicon.svg") return false;
      if (path == "/" || path == "/index.html") {
        if (!paired) {
          if (phone->waiting(secret)) _go("/hp-wait");
          else _pin_page(phone->device() && !secret.empty() ? NOTE_TAKEN : "");
          return true;
        }
        if (first(q, "k").empty()) {
          _go(home);
          return true;
        }
      }
    }
    if (!paired) {
      // Straight through json: an unpaired phone's body (an upload, say) is never read.
      core::Json j = core::Json::object();
      j["ok"] = false;
      j["phone"] = true;
      j["message"] = "HP ini tidak lagi terhubung. Buka lagi alamatnya dan masukkan PIN.";
      this->json(j, 403);
      return true;
    }
    if (path == "/api/quit" || path == "/api/phone" || path == "/demo" || path == "/demo-act") {
      this->error(403, "Hanya dari komputer.");
      return true;
    }
    return false;
  }

  bool _enter(const std::string& pin) {
    PinResult r = phone->try_pin(pin, device_label(this->header("User-Agent").value_or("")));
    switch (r.outcome) {
      case PinOutcome::paired: _go("/?k=" + this->app()->token(), r.text); break;
      case PinOutcome::asking: _go("/hp-wait", r.text); break;
      case PinOutcome::wrong: _pin_page(r.text); break;
    }
    return true;
  }

  void _small_page(const std::string& body, int refresh = 0) {
    this->send(200, detail::small_page(phone->product, body, refresh),
                "text/html; charset=utf-8", {{"Content-Security-Policy", PHONE_CSP}});
  }
  void _pin_page(const std::string& note) { _small_page(detail::pin_body(note)); }
  void _wait_page() { _small_page(detail::wait_body(), 2); }

  void do_GET() override {
    if (!_gate()) H::do_GET();
  }
  void do_POST() override {
    if (!_gate()) H::do_POST();
  }

 private:
  static std::string first(const localserver::Query& q, const char* name) {
    auto it = q.find(name);
    return it == q.end() || it->second.empty() ? std::string() : it->second.front();
  }
};

namespace detail {

// The running phone server: a localserver::Server and the thread that serves it.
class RunningServer : public PhoneServer {
 public:
  explicit RunningServer(std::shared_ptr<localserver::Server> s) : server_(std::move(s)) {}
  ~RunningServer() override { shutdown(); }
  int port() const override { return server_->port(); }
  void serve() override {
    thread_ = std::thread([s = server_] { s->serve_forever(0.5); });
  }
  void shutdown() override {
    if (thread_.joinable()) {
      server_->shutdown();
      thread_.join();
    }
    server_->server_close();
  }

 private:
  std::shared_ptr<localserver::Server> server_;
  std::thread thread_;
};

}  // namespace detail

// Opens phone servers whose requests are served by PhoneSide<H> objects that see `link` and
// `app`: no address reuse, the local server's read time-outs, at most PHONE_CONNECTIONS at once
// with the limits above for addresses without the paired phone.
template <class H>
ServerFactory phone_server(localserver::ServedApp* app, PhoneLink& link) {
  PhoneLink* l = &link;
  return [app, l](const std::string& bind, int port) -> std::unique_ptr<PhoneServer> {
    localserver::HandlerFactory make = [l] {
      auto h = std::make_unique<PhoneSide<H>>();
      h->phone = l;
      return std::unique_ptr<localserver::BaseHandler>(std::move(h));
    };
    auto s = localserver::make_exclusive_server(bind, port, std::move(make), app);
    s->limits.max_connections = PHONE_CONNECTIONS;
    s->limits.per_address = PHONE_PER_ADDRESS;
    s->limits.reserved = PHONE_RESERVED;
    s->limits.stranger_head_timeout = PHONE_STRANGER_HEAD;
    return std::make_unique<detail::RunningServer>(std::move(s));
  };
}

}  // namespace nimbal_common::phone
