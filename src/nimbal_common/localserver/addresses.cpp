/*
 * Finds the IPv4 addresses other devices on a local network may use for this computer, and ranks
 * them for display. lan_addresses gathers candidates from the kernel's route choice and the host
 * name, then keeps those that classify_address puts in a private block outside loopback and
 * link-local. Separately, demo_addresses labels the addresses it is given with interface names
 * from adapter_names and lets order_addresses drop virtual adapters and put wireless ones first. A
 * failed system lookup adds no entries and raises no error.
 */
#include "nimbal_common/localserver/addresses.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace nimbal_common::localserver {

// Matched as substrings of a lowercased adapter name, so entries must be lowercase, and a short
// one such as "tun" matches anywhere in the name.
const std::vector<std::string> VIRTUAL = {
    "vethernet", "wsl", "hyper-v", "nordlynx", "nordvpn", "openvpn", "tailscale",
    "zerotier", "vpn", "virtualbox", "vmware", "loopback", "local area connection*",
    "bluetooth",
    // Linux: containers, bridges, tunnels and virtual machines' host sides.
    "docker", "veth", "virbr", "br-", "tun", "tap", "wg", "zt", "vboxnet", "vmnet", "lxc",
    "podman"};

namespace {

// The first `bits` bits of `net`, in network byte order, define the block; an IPv4 block uses just
// the first four bytes.
struct Block {
  std::array<unsigned char, 16> net;
  int bits;
};

Block v4(unsigned a, unsigned b, unsigned c, unsigned d, int bits) {
  Block k{};
  k.net[0] = static_cast<unsigned char>(a);
  k.net[1] = static_cast<unsigned char>(b);
  k.net[2] = static_cast<unsigned char>(c);
  k.net[3] = static_cast<unsigned char>(d);
  k.bits = bits;
  return k;
}

Block v6(const char* text, int bits) {
  Block k{};
  inet_pton(AF_INET6, text, k.net.data());
  k.bits = bits;
  return k;
}

bool in_block(const unsigned char* addr, const Block& k) {
  int full = k.bits / 8, rest = k.bits % 8;
  if (std::memcmp(addr, k.net.data(), static_cast<size_t>(full)) != 0) return false;
  // Also keeps the read below in bounds: with 128 bits, full is 16, one past the last byte.
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (addr[full] & mask) == (k.net[full] & mask);
}

// addr must be of the same family as the blocks, since a Block does not record its own.
bool in_any(const unsigned char* addr, const std::vector<Block>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(),
                     [&](const Block& k) { return in_block(addr, k); });
}

// The blocks set aside for private, local, documentation and reserved use. The shared address
// space 100.64.0.0/10 (carrier-grade NAT) is not among them: it is not the user's own network.
const std::vector<Block>& private_v4() {
  static const std::vector<Block> blocks = {
      v4(0, 0, 0, 0, 8),       v4(10, 0, 0, 0, 8),      v4(127, 0, 0, 0, 8),
      v4(169, 254, 0, 0, 16),  v4(172, 16, 0, 0, 12),   v4(192, 0, 0, 0, 29),
      v4(192, 0, 0, 170, 31),  v4(192, 0, 2, 0, 24),    v4(192, 168, 0, 0, 16),
      v4(198, 18, 0, 0, 15),   v4(198, 51, 100, 0, 24), v4(203, 0, 113, 0, 24),
      v4(240, 0, 0, 0, 4),     v4(255, 255, 255, 255, 32)};
  return blocks;
}

// The ::ffff:0:0/96 entry makes an IPv4-mapped address count as private whatever IPv4 address it
// carries.
const std::vector<Block>& private_v6() {
  static const std::vector<Block> blocks = {
      v6("::1", 128),      v6("::", 128),        v6("::ffff:0:0", 96), v6("100::", 64),
      v6("2001::", 23),    v6("2001:2::", 48),   v6("2001:db8::", 32), v6("2001:10::", 28),
      v6("fc00::", 7),     v6("fe80::", 10)};
  return blocks;
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
  // can be; hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty text matches none of the words, so an address without a known adapter name is neither
// virtual nor wireless.
bool contains_any(const std::string& text, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

std::string v4_text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

// The local address the kernel picks for the route to 10.255.255.255. Connecting a datagram
// socket only selects the route; nothing leaves the computer.
void route_probe(std::vector<std::string>& found) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1);
  inet_pton(AF_INET, "10.255.255.255", &to.sin_addr);
  sockaddr_in me{};
  socklen_t len = sizeof me;
  // Without a usable route connect fails, and this source simply adds nothing.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0 && me.sin_family == AF_INET) {
    found.push_back(v4_text(me.sin_addr));
  }
  close(fd);
}

void host_name_lookup(std::vector<std::string>& found) {
  char host[256] = {};
  // The last byte is held back and stays zero, so a name cut to fit is still terminated.
  if (gethostname(host, sizeof host - 1) != 0) return;
  addrinfo hints{};
  // No socket type is set, so getaddrinfo may list the same address once per type; lan_addresses
  // drops the repeats.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr)
      found.push_back(v4_text(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr));
  }
  freeaddrinfo(res);
}

}  // namespace

AddressClass classify_address(const std::string& ip) {
  AddressClass c;
  unsigned char buf[16] = {};
  // IPv4 is tried first and fills four bytes of buf, IPv6 all sixteen; text that neither parser
  // accepts never gets valid set.
  if (inet_pton(AF_INET, ip.c_str(), buf) == 1) {
    c.valid = c.v4 = true;
    c.is_private = in_any(buf, private_v4());
    c.loopback = buf[0] == 127;
    c.link_local = buf[0] == 169 && buf[1] == 254;
  } else if (inet_pton(AF_INET6, ip.c_str(), buf) == 1) {
    c.valid = true;
    c.is_private = in_any(buf, private_v6());
    static const Block loop = v6("::1", 128), link = v6("fe80::", 10);
    c.loopback = in_block(buf, loop);
    c.link_local = in_block(buf, link);
  }
  return c;
}

std::vector<std::string> lan_addresses() {
  std::vector<std::string> found;
  // The routed address goes in first and so leads the result if it passes the filter.
  route_probe(found);
  host_name_lookup(found);
  std::vector<std::string> out;
  for (const std::string& ip : found) {
    AddressClass c = classify_address(ip);
    // The private test is not enough, because the private tables include the loopback and
    // link-local blocks too.
    if (!c.valid || !c.is_private || c.loopback || c.link_local) continue;
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  return out;
}

// Maps each IPv4 address to its interface's label; sys_net must hold one folder per interface. If
// two interfaces share an address, the later one in the list wins.
std::map<std::string, std::string> adapter_names(const std::filesystem::path& sys_net) {
  std::map<std::string, std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return names;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // getifaddrs also lists interfaces with no address, whose ifa_addr is null.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name) continue;
    std::string ip = v4_text(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr);
    if (ip.empty()) continue;
    // An alias such as "eth0:1" belongs to the interface before the colon.
    std::string iface = p->ifa_name;
    std::string base = iface.substr(0, iface.find(':'));
    // With the error code a failed lookup counts as not wireless; the throwing form would skip
    // freeifaddrs.
    std::error_code ec;
    bool wireless = std::filesystem::exists(sys_net / base / "wireless", ec);
    // The prefix is what order_addresses recognises: "wlp3s0" holds none of its wireless words,
    // but "Wi-Fi (wlp3s0)" does.
    names[ip] = wireless ? "Wi-Fi (" + iface + ")" : iface;
  }
  freeifaddrs(list);
  return names;
}

std::vector<AddressRow> order_addresses(const std::vector<std::string>& ips,
                                        const std::map<std::string, std::string>& names) {
  std::vector<AddressRow> rows;
  for (const std::string& ip : ips) {
    auto it = names.find(ip);
    rows.emplace_back(ip, it == names.end() ? std::string() : it->second);
  }
  std::vector<AddressRow> kept;
  for (const AddressRow& r : rows)
    if (!contains_any(lower(r.second), VIRTUAL)) kept.push_back(r);
  // When every adapter looks virtual, all are shown rather than an empty list.
  if (kept.empty()) kept = rows;
  static const std::vector<std::string> wifi = {"wi-fi", "wlan", "wireless"};
  // True only for wireless before non-wireless; the stable sort keeps the incoming order
  // otherwise, so eth0, Wi-Fi (wlp3s0), eth1 becomes Wi-Fi (wlp3s0), eth0, eth1.
  std::stable_sort(kept.begin(), kept.end(), [](const AddressRow& a, const AddressRow& b) {
    return contains_any(lower(a.second), wifi) && !contains_any(lower(b.second), wifi);
  });
  return kept;
}

std::vector<AddressRow> demo_addresses(const std::vector<std::string>& ips,
                                       const std::filesystem::path& sys_net) {
  return order_addresses(ips, adapter_names(sys_net));
}

}  // namespace nimbal_common::localserver
