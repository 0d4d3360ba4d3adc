#pragma once
// The mDNS announcement of the phone server: its own UDP socket on port 5353, joined to the
// mDNS group only on the interfaces of the offered addresses, and a thread that answers for the
// service and the host name until withdrawn.
#include <memory>
#include <string>
#include <vector>

#include "nimbal_common/phone/link.hpp"

namespace nimbal_common::phone {

// An announcer for these IPv4 addresses, or null when its socket cannot be opened.
std::unique_ptr<Announcer> mdns_announcer(const std::vector<std::string>& addresses);

}  // namespace nimbal_common::phone
