/*
 * Claims a name for a web service on the local network over multicast DNS, then answers queries
 * for it from a background thread until it is withdrawn. mdns_announcer opens the socket, joins
 * the multicast group and hands both socket and interfaces to an MdnsAnnouncer. Its announce()
 * probes for conflicts on the calling thread, tries other instance names where needed and then
 * starts the responder. Probe and responder use the socket one after the other, so it needs no
 * lock. withdraw() wakes the thread and waits while it says goodbye.
 */
#include "nimbal_common/phone/announce.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "nimbal_common/phone/detail.hpp"
#include "nimbal_common/phone/mdns_wire.h"

namespace nimbal_common::phone {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr const char* SERVICE = "_http._tcp.local.";
constexpr const char* SUFFIX = "._http._tcp.local.";
constexpr int PROBES = 3;          // probe packets, 250 ms apart, then 250 ms of listening
constexpr int PROBE_GAP_MS = 250;
constexpr int RENAMES = 10;        // changed instance names tried after the first

// Owns the strings of one DNS record, which the C structure made by wire() points to. ip is in
// network byte order, as taken from s_addr; port is in host order.
struct Rec {
  std::string name;
  int type;
  unsigned long ttl;
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string target;
};

// The result points into the strings of recs, so recs must outlive it and stay unchanged. Callers
// therefore keep recs in a named local instead of passing a temporary.
std::vector<nimbal_dns_rec> wire(const std::vector<Rec>& recs) {
  std::vector<nimbal_dns_rec> out;
  for (const Rec& r : recs)
    out.push_back({r.name.c_str(), r.type, r.ttl, r.ip, r.port, r.target.c_str()});
  return out;
}

// Names compare without case and without a final dot.
std::string key(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // through unsigned char. "My-PC.local." ends up as "my-pc.local".
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// name and target are held in key() form, so conflict_in can compare them with ==.
struct Seen {
  int section, type;
  std::string name, target;
  uint32_t ip;
  uint16_t port;
};

struct Packet {
  // 0 marks a query and 1 a response; with any other value, such as this initial one, conflict_in
  // skips the parts.
  int response = -1;
  std::vector<Seen> parts;
};

Packet parse(const unsigned char* buf, size_t len) {
  Packet p;
  // A C callback cannot capture, so the packet travels through arg. key() builds new strings, so
  // the parts do not depend on buf afterwards.
  p.response = nimbal_dns_parse(
      buf, len,
      [](void* arg, int section, const char* name, int type, uint32_t ip, uint16_t port,
         const char* target) {
        static_cast<Packet*>(arg)->parts.push_back(
            {section, type, key(name), target ? key(target) : std::string(), ip, port});
      },
      &p);
  return p;
}

class MdnsAnnouncer : public Announcer {
 public:
  // Takes ownership of fd. Without a wake pipe both ends are -1 and announce() refuses.
  MdnsAnnouncer(int fd, std::vector<in_addr> ifs) : fd_(fd), ifs_(std::move(ifs)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~MdnsAnnouncer() override {
    // The responder polls both descriptors and sends its goodbyes on fd_, so it must have ended
    // before they are closed.
    withdraw();
    for (int f : wake_)
      if (f >= 0) close(f);
    if (fd_ >= 0) close(fd_);
  }

  bool announce(const Service& s) override {
    if (wake_[0] < 0) return false;
    for (const std::string& ip : s.addresses) {
      in_addr a{};
      if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
      ips_.push_back(a.s_addr);
    }
    host_ = s.host;
    std::string base = s.instance;
    // Strips a suffix the caller already gave, so that a number lands inside the name:
    // "Desk._http._tcp.local." is cut to "Desk", and the second attempt becomes "Desk
    // (2)._http._tcp.local.".
    if (base.size() > std::strlen(SUFFIX) && base.ends_with(SUFFIX))
      base.resize(base.size() - std::strlen(SUFFIX));
    for (int attempt = 0; attempt <= RENAMES; ++attempt) {
      instance_ = attempt == 0 ? base + SUFFIX
                               : base + " (" + std::to_string(attempt + 1) + ")" + SUFFIX;
      port_ = static_cast<uint16_t>(s.port);
      Conflict c = probe();
      // Another computer answers to our host name: announcing would send phones to it.
      if (c == Conflict::host) return false;
      if (c == Conflict::none) {
        start_responder();
        return true;
      }
    }
    return false;
  }

  void withdraw() override {
    // A repeated call, such as the destructor's after an explicit one, finds the thread joined and
    // does nothing.
    if (!thread_.joinable()) return;
    stop_ = true;
    // The byte ends a poll that could otherwise sleep up to a second before stop_ is looked at.
    char one = 1;
    (void)!write(wake_[1], &one, 1);
    thread_.join();
  }

 private:
  enum class Conflict { none, instance, host };

  // The records whose names must belong to us alone. The PTR names in all_records are shared by
  // design among many devices, so they are not probed.
  std::vector<Rec> probe_records() const {
    std::vector<Rec> r;
    r.push_back({instance_, NIMBAL_DNS_SRV, 120, 0, port_, host_});
    for (uint32_t ip : ips_) r.push_back({host_, NIMBAL_DNS_A, 120, ip, 0, ""});
    return r;
  }

  std::vector<Rec> all_records() const {
    std::vector<Rec> r;
    r.push_back({SERVICE, NIMBAL_DNS_PTR, 4500, 0, 0, instance_});
    r.push_back({"_services._dns-sd._udp.local.", NIMBAL_DNS_PTR, 4500, 0, 0, SERVICE});
    r.push_back({instance_, NIMBAL_DNS_TXT, 4500, 0, 0, ""});
    for (Rec& p : probe_records()) r.push_back(std::move(p));
    return r;
  }

  bool ours(uint32_t ip) const { return std::find(ips_.begin(), ips_.end(), ip) != ips_.end(); }

  // What a received packet says about our names: a response holding either name with other
  // data, or another prober's proposal for them.
  Conflict conflict_in(const Packet& p) const {
    const std::string inst = key(instance_), host = key(host_);
    Conflict found = Conflict::none;
    for (const Seen& s : p.parts) {
      bool proposal = p.response == 0 && s.section == 2;
      bool answer = p.response == 1 && s.section != 0;
      if (!proposal && !answer) continue;
      // Returns at once, because another instance name cannot cure a host conflict. An instance
      // conflict is just noted, as a later record may still show one for the host.
      if (s.name == host && s.type == NIMBAL_DNS_A && !ours(s.ip)) return Conflict::host;
      // An SRV record with our own port and host is no conflict; other data under the instance
      // name is. If we claim port 8080, an SRV for 8081 leads to a rename.
      if (s.name == inst && !(s.type == NIMBAL_DNS_SRV && s.port == port_ && s.target == host))
        found = Conflict::instance;
    }
    return found;
  }

  void send_multicast(const unsigned char* buf, size_t len) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
    // A multicast packet leaves through one interface, so the outgoing interface is set anew
    // before each send.
    for (const in_addr& a : ifs_) {
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
      sendto(fd_, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }

  // Reads one packet when there is one; false when none is waiting. Only the local network
  // is heard.
  bool receive(unsigned char* buf, size_t cap, size_t& len, sockaddr_in& from) {
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd_, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) return false;
    len = static_cast<size_t>(n);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // Length 0 with true means "skip this one": the caller goes on draining, where false would end
    // its loop with packets still queued.
    if (!_private(text)) len = 0;
    return true;
  }

  Conflict probe() {
    std::vector<Rec> recs = probe_records();
    std::vector<nimbal_dns_rec> w = wire(recs);
    unsigned char out[1500];
    size_t n = nimbal_dns_probe(out, sizeof out, w.data(), static_cast<int>(w.size()));
    if (n == 0) return Conflict::host;  // does not fit a packet: announce nothing
    static thread_local unsigned char in[9000];
    auto start = SteadyClock::now();
    // Deadlines count from start, so delays do not add up: packets go out at about 0, 250 and 500
    // ms, and listening ends at 1000 ms.
    for (int round = 0; round <= PROBES; ++round) {
      if (round < PROBES) send_multicast(out, n);
      auto until = start + std::chrono::milliseconds(PROBE_GAP_MS * (round + 1));
      for (auto now = SteadyClock::now(); now < until; now = SteadyClock::now()) {
        // The cast rounds down, so 0.4 ms left would give a timeout of 0 and a busy loop; adding 1
        // makes it wait.
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) continue;
        size_t len = 0;
        sockaddr_in from{};
        while (receive(in, sizeof in, len, from)) {
          if (len == 0) continue;
          Conflict c = conflict_in(parse(in, len));
          if (c != Conflict::none) return c;
        }
      }
    }
    return Conflict::none;
  }

  void flush(nimbal_mdns* d) {
    static thread_local unsigned char out[9000];
    size_t len = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    while (nimbal_mdns_out(d, out, sizeof out, &len, &ip, &port)) {
      if (len == 0) continue;
      in_addr group{};
      inet_pton(AF_INET, "224.0.0.251", &group);
      // Both values are in network byte order. Group traffic goes out on each interface, a direct
      // reply just once to its asker.
      if (ip == group.s_addr) {
        send_multicast(out, len);
      } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = ip;
        sendto(fd_, out, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    }
  }

  void start_responder() {
    std::vector<Rec> recs = all_records();
    std::vector<nimbal_dns_rec> w = wire(recs);
    nimbal_mdns* d = nimbal_mdns_new(w.data(), static_cast<int>(w.size()));
    if (!d) return;
    stop_ = false;
    // From here the thread alone uses d, and it frees d when it ends.
    thread_ = std::thread([this, d] {
      static thread_local unsigned char in[9000];
      while (!stop_) {
        flush(d);
        // The upper bound makes the loop look at stop_ at least once a second, even when the
        // responder has nothing due.
        long ms = std::clamp(nimbal_mdns_sleep_ms(d), 0L, 1000L);
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(ms)) <= 0) continue;
        if (p[1].revents) break;
        size_t len = 0;
        sockaddr_in from{};
        while (receive(in, sizeof in, len, from)) {
          if (len == 0) continue;
          nimbal_mdns_in(d, in, len, from.sin_addr.s_addr, from.sin_port);
        }
      }
      // Goodbyes: every record once more with lifetime 0, so caches drop us at once.
      nimbal_mdns_goodbye(d);
      // Goodbyes leave through flush like other output, so this must come before d is freed.
      flush(d);
      nimbal_mdns_free(d);
    });
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<in_addr> ifs_;
  std::vector<uint32_t> ips_;
  std::string instance_, host_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Announcer> mdns_announcer(const std::vector<std::string>& addresses) {
  std::vector<in_addr> ifs;
  for (const std::string& ip : addresses) {
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return nullptr;
    ifs.push_back(a);
  }
  if (ifs.empty()) return nullptr;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Port 5353 is shared with any other responder of this computer.
  int one = 1, ttl = 255;
  unsigned char no = 0;
  // Must be set before bind, or a port already in use by another responder makes the bind fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(5353);
  me.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    close(fd);
    return nullptr;
  }
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // Our own packets are not read back as another responder's.
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &no, sizeof no);
  bool joined = false;
  for (const in_addr& a : ifs) {
    ip_mreq m{};
    inet_pton(AF_INET, "224.0.0.251", &m.imr_multiaddr);
    m.imr_interface = a;
    // One joined interface is enough to go on; an address whose join fails does not stop the
    // others.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) joined = true;
  }
  if (!joined) {
    close(fd);
    return nullptr;
  }
  // The announcer now owns fd and closes it in its destructor.
  return std::make_unique<MdnsAnnouncer>(fd, std::move(ifs));
}

}  // namespace nimbal_common::phone
