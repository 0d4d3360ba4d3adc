#pragma once
// The computer's own IPv4 addresses on the local network, and the network adapters that hold
// them. The phone link offers these addresses to a phone and accepts requests only under them.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nimbal_common::localserver {

// Lower-case fragments of adapter names that mark a virtual, VPN or otherwise unsuitable
// adapter: the names seen on Windows first, then those that Linux gives such interfaces.
extern const std::vector<std::string> VIRTUAL;

// The private IPv4 addresses of this computer that are neither loopback nor link-local, in
// dotted form, without duplicates: first the address the route to 10.255.255.255 leaves from
// (a datagram socket is connected, nothing is sent), then the host name's IPv4 addresses in the
// resolver's order. Empty when there is no local network; never fails.
std::vector<std::string> lan_addresses();

// Map from each IPv4 address of the computer to the name of the interface that holds it. A
// wireless interface (one with a "wireless" entry under `sys_net`/<name>) is named
// "Wi-Fi (<name>)"; others keep their own name. Empty when the interfaces cannot be listed.
std::map<std::string, std::string> adapter_names(
    const std::filesystem::path& sys_net = "/sys/class/net");

// One row (address, adapter name) per address of `ips`, in the order of `ips`, with the name
// from `names` (empty when it names none). Rows on adapters whose lower-cased name contains a
// VIRTUAL fragment are left out unless every row would be; wireless adapters ("wi-fi", "wlan",
// "wireless" in the name) come first, the order otherwise kept.
using AddressRow = std::pair<std::string, std::string>;
std::vector<AddressRow> order_addresses(const std::vector<std::string>& ips,
                                        const std::map<std::string, std::string>& names);

// order_addresses over the names that adapter_names reads now.
std::vector<AddressRow> demo_addresses(const std::vector<std::string>& ips,
                                       const std::filesystem::path& sys_net = "/sys/class/net");

// Classification of one IP address text (IPv4 dotted form or IPv6), as the socket calls give
// it. Text that is no address has no class: `valid` false and every other flag false.
struct AddressClass {
  bool valid = false;
  bool v4 = false;
  bool is_private = false;   // one of the reserved-for-local blocks (loopback, link-local included)
  bool loopback = false;
  bool link_local = false;
};
AddressClass classify_address(const std::string& ip);

}  // namespace nimbal_common::localserver
