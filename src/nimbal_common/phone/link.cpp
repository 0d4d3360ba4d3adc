#include "nimbal_common/phone/link.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <sodium.h>
#include <unistd.h>

#include "core/errors.hpp"
#include "nimbal_common/localserver/server.hpp"
#include "nimbal_common/phone/announce.hpp"
#include "nimbal_common/phone/detail.hpp"
#include "nimbal_common/platform/secret_file.hpp"
#include "nimbal_common/phone/labels.hpp"

namespace nimbal_common::phone {

namespace {

std::string cookie_name(const std::string& product) {
  std::string out = "nimbal_hp_";
  for (unsigned char c : product)
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  return out;
}

// Equal texts, in time that depends only on the lengths (which are public: six digits, 64 hex).
bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

using detail::text_of;

const std::string& NAME() {
  static const std::string name = [] {
    std::string id = read_text("/etc/machine-id");
    if (id.empty()) {
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      id = host;
    }
    return detail::host_name_for("nimbalVector", id);
  }();
  return name;
}

bool _private(const std::string& ip) {
  localserver::AddressClass c = localserver::classify_address(ip);
  return c.valid && c.is_private && !c.link_local;
}

namespace detail {

std::string text_of(const core::Json& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string host_name_for(const std::string& product, const std::string& machine_id) {
  return "nimbalvector-" + _hash(product + "\n" + machine_id).substr(0, 6) + ".local";
}

std::string strip_unicode(const std::string& s) {
  // Decodes the code point at i (or -1 for a byte that starts no UTF-8 sequence).
  auto space_at = [&](size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F); len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F); len = 3;
    } else { len = 1; return false; }
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 ||
           cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  };
  size_t begin = 0, len = 0;
  while (begin < s.size() && space_at(begin, len)) begin += len;
  size_t end = begin;  // one past the last character that is not white space
  for (size_t i = begin; i < s.size(); i += len)
    if (!space_at(i, len)) end = i + len;
  return s.substr(begin, end - begin);
}

std::string new_secret() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return out;
}

std::string new_pin() {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
  return buf;
}

}  // namespace detail

Seams Seams::system() {
  Seams s;
  s.clock = [] {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  };
  s.lan = [] { return localserver::lan_addresses(); };
  s.rows = [](const std::vector<std::string>& ips) { return localserver::demo_addresses(ips); };
  s.port_answers = localserver::_port_answers;
  s.bind = "0.0.0.0";
  s.announcer = mdns_announcer;
  return s;
}

PhoneLink::PhoneLink(std::string product_, std::filesystem::path store_, int port,
                     Seams seams)
    : product(std::move(product_)),
      cookie(cookie_name(product)),
      store(std::move(store_)),
      want_port(port),
      seams_(std::move(seams)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  ips_.store(std::make_shared<const std::vector<std::string>>());
  device_.store(detail::load_store(store));
}

PhoneLink::~PhoneLink() { stop(); }

std::vector<std::string> PhoneLink::addresses(bool force) {
  double now = seams_.clock();
  if (!force && now - looked_.load() <= REFRESH) return *ips_.load();
  looked_.store(now);
  auto fresh = std::make_shared<const std::vector<std::string>>(seams_.lan());
  ips_.store(fresh);
  return *fresh;
}

bool PhoneLink::start(const ServerFactory& open) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (server_) return true;
  error_.clear();
  if (addresses(true).empty()) {
    error_ = "Komputer ini tidak tersambung ke WiFi atau jaringan lokal.";
    return false;
  }
  std::unique_ptr<PhoneServer> made;
  for (int i = 0; i <= 20 && !made; ++i) {
    int port = i < 20 ? want_port + i : 0;
    if (port != 0 && seams_.port_answers && seams_.port_answers(port)) continue;
    try {
      made = open(seams_.bind, port);
    } catch (const core::OSError&) {
      made.reset();
    }
  }
  if (!made) {
    error_ = "Tidak ada port yang bisa dipakai.";
    return false;
  }
  server_ = std::move(made);
  port_.store(server_->port());
  on_.store(true);
  renew_pin();
  fail_count_ = 0;
  locked_until_ = 0.0;
  lockouts_ = 0;
  server_->serve();
  shown_ = seams_.rows(*ips_.load());
  named_ = _announce();
  return true;
}

void PhoneLink::stop() {
  std::unique_ptr<PhoneServer> taken;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    taken = std::move(server_);
    on_.store(false);
    port_.store(0);
    pending_.reset();
    _unannounce();
  }
  if (taken) taken->shutdown();
}

int PhoneLink::port() const { return port_.load(); }

bool PhoneLink::_announce() {
  std::vector<std::string> addrs;
  for (const auto& row : shown_) addrs.push_back(row.first);
  if (addrs.empty() || !seams_.announcer) return false;
  try {
    std::unique_ptr<Announcer> zc = seams_.announcer(addrs);
    if (!zc) return false;
    Service svc{product + " " + std::to_string(port()) + "._http._tcp.local.", port(), addrs,
                NAME() + "."};
    if (!zc->announce(svc)) {
      zc->withdraw();  // ends its thread; nothing of ours is on the network
      return false;
    }
    zc_ = std::move(zc);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void PhoneLink::_unannounce() {
  std::unique_ptr<Announcer> zc = std::move(zc_);
  if (!zc) return;
  try {
    zc->withdraw();
  } catch (const std::exception&) {
  }
}

std::vector<localserver::AddressRow> PhoneLink::shown() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return shown_;
}

void PhoneLink::_save() {
  auto dev = device_.load();
  try {
    platform::write_secret_file(store, detail::store_text(dev.get()));
  } catch (const std::exception&) {
    // Not reported: the pairing holds in memory for this run.
  }
}

void PhoneLink::_ask_lapsed() {
  if (pending_ && seams_.clock() - pending_->at > ASK_FOR) pending_.reset();
}

void PhoneLink::renew_pin() { pin_ = detail::new_pin(); }

PinResult PhoneLink::try_pin(const std::string& entry, const std::string& label) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  double now = seams_.clock();
  if (now < locked_until_) {
    long left = static_cast<long>(locked_until_ - now) + 1;
    return {PinOutcome::wrong, "Terlalu banyak salah. Tunggu " + std::to_string(left) + " detik."};
  }
  std::string typed = detail::strip_unicode(entry);
  // Text outside ASCII can never be the PIN; it is a wrong entry like any other.
  bool right = !pin_.empty() && is_ascii(typed) && same_text(typed, pin_);
  if (!right) {
    if (++fail_count_ >= PIN_TRIES) {
      // Each lock-out in a row waits twice as long: a guesser on the network gets five tries
      // a minute at first and fewer and fewer after, instead of 7200 a day for ever.
      int wait = PIN_WAIT;
      for (int i = 0; i < lockouts_ && wait < PIN_WAIT_MAX; ++i) wait *= 2;
      fail_count_ = 0;
      locked_until_ = now + std::min(wait, PIN_WAIT_MAX);
      ++lockouts_;
    }
    return {PinOutcome::wrong, "PIN salah. Lihat PIN di layar komputer."};
  }
  fail_count_ = 0;
  lockouts_ = 0;
  std::string secret = detail::new_secret();
  if (!device_.load()) {
    core::Json rec = core::Json::object();
    rec["hash"] = _hash(secret);
    rec["label"] = label;
    rec["since"] = static_cast<int64_t>(std::floor(now));
    device_.store(std::make_shared<const core::Json>(std::move(rec)));
    _save();
    renew_pin();
    return {PinOutcome::paired, secret};
  }
  pending_ = Pending{_hash(secret), label, now};
  return {PinOutcome::asking, secret};
}

bool PhoneLink::known(const std::string& secret) const {
  if (secret.empty()) return false;
  auto dev = device_.load();  // one whole record, whatever replaces it meanwhile
  if (!dev) return false;
  return same_text(_hash(secret), text_of(*dev, "hash"));
}

bool PhoneLink::waiting(const std::string& secret) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  _ask_lapsed();
  return !secret.empty() && pending_ && same_text(_hash(secret), pending_->hash);
}

bool PhoneLink::answer(bool accept) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  _ask_lapsed();
  if (!pending_) return false;
  if (accept) {
    core::Json rec = core::Json::object();
    rec["hash"] = pending_->hash;
    rec["label"] = pending_->label;
    rec["since"] = static_cast<int64_t>(std::floor(seams_.clock()));
    device_.store(std::make_shared<const core::Json>(std::move(rec)));
    _save();
    renew_pin();
  }
  pending_.reset();
  return true;
}

void PhoneLink::forget() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  device_.store(nullptr);
  _save();
}

core::Json PhoneLink::brief() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  _ask_lapsed();
  core::Json out = core::Json::object();
  out["on"] = on();
  auto dev = device_.load();
  out["device"] = dev ? text_of(*dev, "label") : std::string();
  out["pending"] = pending_ ? pending_->label : std::string();
  return out;
}

std::string PhoneLink::pin() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return pin_;
}

std::optional<Pending> PhoneLink::pending() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return pending_;
}

std::string PhoneLink::error() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return error_;
}

bool PhoneLink::named() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return named_;
}

bool PhoneLink::on() const { return on_; }

}  // namespace nimbal_common::phone
