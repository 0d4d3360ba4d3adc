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

PhoneLink::~PhoneLink() {
  stop();
  // A start under way on another thread ends what it made before the link goes.
  std::unique_lock<std::mutex> hold(lock_);
  start_ended_.wait(hold, [this] { return !starting_; });
}

std::vector<std::string> PhoneLink::addresses(bool force) {
  double now = seams_.clock();
  if (!force && now - looked_.load() <= REFRESH) return *ips_.load();
  looked_.store(now);
  auto fresh = std::make_shared<const std::vector<std::string>>(seams_.lan());
  ips_.store(fresh);
  return *fresh;
}

namespace {

// Announces the server on the interfaces of the offered rows; null when nothing is announced
// (no rows, no announcer, or the host name is taken).
std::unique_ptr<Announcer> announce(const Seams& seams, const std::string& product,
                                    const std::vector<localserver::AddressRow>& rows, int port) {
  std::vector<std::string> addrs;
  for (const auto& row : rows) addrs.push_back(row.first);
  if (addrs.empty() || !seams.announcer) return nullptr;
  try {
    std::unique_ptr<Announcer> zc = seams.announcer(addrs);
    if (!zc) return nullptr;
    Service svc{product + " " + std::to_string(port) + "._http._tcp.local.", port, addrs,
                NAME() + "."};
    if (!zc->announce(svc)) {
      zc->withdraw();  // ends its thread; nothing of ours is on the network
      return nullptr;
    }
    return zc;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void withdraw(std::unique_ptr<Announcer> zc) {
  if (!zc) return;
  try {
    zc->withdraw();
  } catch (const std::exception&) {
  }
}

}  // namespace

struct PhoneLink::Made {
  std::unique_ptr<PhoneServer> server;  // bound, not yet serving; null when none
  std::vector<localserver::AddressRow> shown;
  std::unique_ptr<Announcer> zc;        // null: nothing announced
  std::string error;                    // why there is no server
};

// The slow part of a start, run without the lock: reads the addresses, probes and binds a
// port, announces the server. What is left is skipped once a stop has come.
PhoneLink::Made PhoneLink::bring_up(const ServerFactory& open, unsigned stops) {
  Made m;
  const std::vector<std::string> ips = addresses(true);
  if (ips.empty()) {
    m.error = "Komputer ini tidak tersambung ke WiFi atau jaringan lokal.";
    return m;
  }
  for (int i = 0; i <= 20 && !m.server && stops_.load() == stops; ++i) {
    int port = i < 20 ? want_port + i : 0;
    if (port != 0 && seams_.port_answers && seams_.port_answers(port)) continue;
    try {
      m.server = open(seams_.bind, port);
    } catch (const core::OSError&) {
      m.server.reset();
    }
  }
  if (!m.server) {
    m.error = "Tidak ada port yang bisa dipakai.";
    return m;
  }
  m.shown = seams_.rows(ips);
  if (stops_.load() == stops) m.zc = announce(seams_, product, m.shown, m.server->port());
  return m;
}

void PhoneLink::end_start() {
  std::lock_guard<std::mutex> hold(lock_);
  starting_ = false;
  start_ended_.notify_all();
}

bool PhoneLink::start(const ServerFactory& open) {
  const unsigned stops = stops_.load();  // a stop counted after this cancels the start
  {
    std::unique_lock<std::mutex> hold(lock_);
    start_ended_.wait(hold, [this] { return !starting_; });
    if (stops_.load() != stops) return false;
    if (server_) return true;
    starting_ = true;
    error_.clear();
  }
  // However this start leaves, a start or a destructor waiting for it goes on after.
  struct Ending {
    PhoneLink& link;
    ~Ending() { link.end_start(); }
  } ending{*this};

  Made m = bring_up(open, stops);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stops_.load() == stops) {
      if (!m.server) {
        error_ = m.error;
        return false;
      }
      server_ = std::move(m.server);
      port_.store(server_->port());
      renew_pin();
      fail_count_ = 0;
      locked_until_ = 0.0;
      lockouts_ = 0;
      shown_ = std::move(m.shown);
      zc_ = std::move(m.zc);
      named_ = zc_ != nullptr;
      on_.store(true);
      // Serving begins with the PIN in place: no request meets the previous run's PIN.
      server_->serve();
      return true;
    }
  }
  // A stop came meanwhile: nothing was published, so this start takes down what it made.
  withdraw(std::move(m.zc));
  if (m.server) m.server->shutdown();
  return false;
}

void PhoneLink::stop() {
  std::unique_ptr<PhoneServer> taken;
  std::unique_ptr<Announcer> zc;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stops_.fetch_add(1);
    taken = std::move(server_);
    zc = std::move(zc_);
    on_.store(false);
    port_.store(0);
    pending_.reset();
  }
  withdraw(std::move(zc));
  if (taken) taken->shutdown();
}

int PhoneLink::port() const { return port_.load(); }

std::vector<localserver::AddressRow> PhoneLink::shown() const {
  std::lock_guard<std::mutex> hold(lock_);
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
  std::lock_guard<std::mutex> hold(lock_);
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
  std::lock_guard<std::mutex> hold(lock_);
  _ask_lapsed();
  return !secret.empty() && pending_ && same_text(_hash(secret), pending_->hash);
}

bool PhoneLink::answer(bool accept) {
  std::lock_guard<std::mutex> hold(lock_);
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
  std::lock_guard<std::mutex> hold(lock_);
  device_.store(nullptr);
  _save();
}

core::Json PhoneLink::brief() {
  std::lock_guard<std::mutex> hold(lock_);
  _ask_lapsed();
  core::Json out = core::Json::object();
  out["on"] = on();
  auto dev = device_.load();
  out["device"] = dev ? text_of(*dev, "label") : std::string();
  out["pending"] = pending_ ? pending_->label : std::string();
  return out;
}

std::string PhoneLink::pin() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pin_;
}

std::optional<Pending> PhoneLink::pending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_;
}

std::string PhoneLink::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

bool PhoneLink::named() const {
  std::lock_guard<std::mutex> hold(lock_);
  return named_;
}

bool PhoneLink::on() const { return on_; }

}  // namespace nimbal_common::phone
