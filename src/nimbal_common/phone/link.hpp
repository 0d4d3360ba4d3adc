#pragma once
// The phone link: one paired phone reaches the web API over the local network. PhoneLink holds
// the PIN and its lock-out, the paired phone (kept in the store file "phone.json"), a second
// phone waiting for the computer's approval, and the cached list of the computer's addresses.
//
// Threads that reach it: the web app's request threads (brief() on every job-list poll,
// status(), start() and stop() from the phone switch, answer(), forget()), the phone server's
// request threads (addresses(), known(), waiting(), try_pin() from the gate) and the web app's
// closing. `lock_` guards the running server and its announcement, the offered address rows,
// the PIN and its lock-out counts, the waiting phone, the error, `named_` and whether a start
// is under way. It is held for short steps only, never while ports are probed and bound or the
// announcement probes the network: a start does that work unlocked and publishes what it made
// under the lock at its end, so brief() and status() answer meanwhile (the link reads as off
// until then). A start that finds another under way waits for it to end. Every stop is counted
// in `stops_` under the lock; a start that sees a stop counted after it was called ends what it
// made and gives false. Read without the lock: the address cache (`ips_`, `looked_`; a whole
// list is swapped at once), the paired phone's record (`device_`; a whole record is swapped at
// once, always under the lock), `on_`, `port_` and `stops_`. No method calls another that takes
// the lock while holding it.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "nimbal_common/localserver/addresses.hpp"

namespace nimbal_common::phone {

inline constexpr int PIN_TRIES = 5;      // wrong PINs before PIN entry locks
inline constexpr int PIN_WAIT = 60;      // seconds of the first lock-out
inline constexpr int PIN_WAIT_MAX = 3600;  // each lock-out in a row doubles, up to this
inline constexpr int ASK_FOR = 120;      // seconds a second phone's request stays valid
inline constexpr int REFRESH = 10;       // seconds the address list is reused

// The ".local" host name the phone is told to open: "nimbalvector-" and six hexadecimal digits
// drawn from this computer's machine id (its host name when there is none), so that two
// computers on one network never answer to the same name. Fixed per computer; lower case.
const std::string& NAME();

// The running phone server as the link sees it. Made by a ServerFactory; owned by the link.
class PhoneServer {
 public:
  virtual ~PhoneServer() = default;
  virtual int port() const = 0;  // the bound port
  virtual void serve() = 0;      // starts the serving thread
  virtual void shutdown() = 0;   // ends the serving thread and closes the listening socket
};
// Opens a phone server on (bind address, port); port 0 lets the system choose. Throws
// core::OSError when the address and port cannot be bound.
using ServerFactory =
    std::function<std::unique_ptr<PhoneServer>(const std::string& bind, int port)>;

// The mDNS announcement of the phone server.
struct Service {
  std::string instance;                 // "<product> <port>._http._tcp.local."
  int port = 0;
  std::vector<std::string> addresses;   // IPv4, dotted
  std::string host;                     // NAME + "."
};
class Announcer {
 public:
  virtual ~Announcer() = default;
  // Registers the service; blocks until probing has ended. A taken instance name is changed
  // and still succeeds; a taken host name announces nothing and gives false.
  virtual bool announce(const Service& s) = 0;
  // Sends goodbyes and ends the announcer's own thread. Never fails.
  virtual void withdraw() = 0;
};
// Makes an announcer working on the interfaces of these addresses only; null when none can be.
using AnnouncerFactory =
    std::function<std::unique_ptr<Announcer>(const std::vector<std::string>& addresses)>;

// What the link reads from the outside world; tests replace each part.
struct Seams {
  std::function<double()> clock;                     // wall clock, seconds since the epoch
  std::function<std::vector<std::string>()> lan;     // the computer's local IPv4 addresses
  // the rows offered to the phone, from the addresses found at start
  std::function<std::vector<localserver::AddressRow>(const std::vector<std::string>&)> rows;
  std::function<bool(int)> port_answers;  // something accepts on 127.0.0.1 at this port
  std::string bind = "0.0.0.0";           // where the phone server listens
  AnnouncerFactory announcer;             // null: nothing is announced
  static Seams system();  // wall clock, lan_addresses, demo_addresses, all interfaces, mDNS
};

// What a PIN entry led to.
enum class PinOutcome {
  wrong,   // not the PIN, or PIN entry is locked: `text` is the message to show
  paired,  // the phone is the paired one now: `text` is its secret
  asking,  // another phone is paired; the computer is asked: `text` is the waiting secret
};
struct PinResult {
  PinOutcome outcome = PinOutcome::wrong;
  std::string text;
  bool operator==(const PinResult&) const = default;
};

// A phone that entered the right PIN while another one is paired.
struct Pending {
  std::string hash;
  std::string label;
  double at = 0.0;
};

class PhoneLink {
 public:
  PhoneLink(std::string product, std::filesystem::path store, int port,
            Seams seams = Seams::system());
  PhoneLink(const PhoneLink&) = delete;
  PhoneLink& operator=(const PhoneLink&) = delete;
  ~PhoneLink();

  const std::string product;
  const std::string cookie;   // "nimbal_hp_" + the product's letters and digits, lower case
  const std::filesystem::path store;
  const int want_port;

  // The computer's local IPv4 addresses, read anew when `force` or when more than REFRESH
  // seconds passed since the last read. Takes no lock; safe from any thread.
  std::vector<std::string> addresses(bool force = false);

  // Brings the phone server up: false, with the reason in error(), when the computer has no
  // local address or no port can be bound. True at once when it already runs. Waits for a start
  // under way on another thread first; false, with no error, when a stop comes before the
  // server is up.
  bool start(const ServerFactory& open);
  // Takes the server down (also when off): clears the waiting phone and the announcement. A
  // start under way is not waited for: it ends what it made itself.
  void stop();
  int port() const;  // the bound port; 0 while off

  // Pairing: the outcome of entering `pin` from the phone described by `label`.
  PinResult try_pin(const std::string& pin, const std::string& label);
  bool known(const std::string& secret) const;  // the paired phone's secret; takes no lock
  bool waiting(const std::string& secret);      // the waiting phone's secret, not lapsed
  bool answer(bool accept);                     // false when no request is pending
  void forget();

  // {"on", "device", "pending"}: labels only, never an address, PIN or QR code.
  core::Json brief();
  // {"on", "error", "device", "pending"} and, while on, "url", "pin", "named", "qr" (the
  // pairing address with the PIN) and "backup" (one QR code per offered address).
  core::Json status();

  // Read-outs. The device record is kept as stored: "hash" is text, the rest as found.
  std::shared_ptr<const core::Json> device() const { return device_.load(); }
  std::string pin() const;
  std::optional<Pending> pending() const;
  std::string error() const;
  std::vector<localserver::AddressRow> shown() const;
  bool named() const;
  bool on() const;

 private:
  void _save();
  void _ask_lapsed();
  void renew_pin();
  struct Made;  // what a start brings up before it is published
  Made bring_up(const ServerFactory& open, unsigned stops);
  void end_start();

  Seams seams_;
  mutable std::mutex lock_;
  std::condition_variable start_ended_;  // signalled, under the lock, when a start ends
  bool starting_ = false;                // a start is between its first and its last step
  std::atomic<unsigned> stops_{0};       // stops so far; changed only under the lock
  std::atomic<std::shared_ptr<const std::vector<std::string>>> ips_;
  std::atomic<double> looked_{0.0};

  std::unique_ptr<PhoneServer> server_;
  std::unique_ptr<Announcer> zc_;
  std::vector<localserver::AddressRow> shown_;
  std::string pin_;
  int fail_count_ = 0;
  double locked_until_ = 0.0;
  int lockouts_ = 0;  // lock-outs in a row since the last right PIN or start
  std::atomic<std::shared_ptr<const core::Json>> device_;
  std::optional<Pending> pending_;
  std::string error_;
  bool named_ = false;
  std::atomic<bool> on_{false};
  std::atomic<int> port_{0};
};

}  // namespace nimbal_common::phone
