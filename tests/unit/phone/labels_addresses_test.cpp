// Device labels, secret digests, address classes and the order of offered addresses.
#include <gtest/gtest.h>

#include "nimbal_common/localserver/addresses.hpp"
#include "nimbal_common/phone/detail.hpp"
#include "nimbal_common/phone/labels.hpp"
#include "nimbal_common/phone/link.hpp"

namespace phone = nimbal_common::phone;
namespace ls = nimbal_common::localserver;

// The expected label is system, separator, browser. Which marker wins depends on table order, not
// on position in the text: "Linux first, then Android" gives Android. Browser order matters as
// much, because the Edge and Opera strings also contain Chrome and Safari, so the narrower names
// must be tried before Chrome and Chrome before Safari. Matching is case-sensitive, and a text
// with no marker falls back to "HP" and "browser".
TEST(DeviceLabel, FirstMarkerOfEachTableWins) {
  // U+00B7 as UTF-8, with a space on both sides. The trailing space also ends the hex escape,
  // which would otherwise take in a following hex digit.
  const std::string dot = " \xC2\xB7 ";
  struct Case { const char* ua; const char* system; const char* browser; };
  const Case cases[] = {
      {"", "HP", "browser"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0 Mobile Safari/537.36", "Android", "Chrome"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 SamsungBrowser/23.0 "
       "Chrome/115.0 Mobile Safari/537.36", "Android", "Samsung Internet"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) AppleWebKit/605.1.15 FxiOS/120.0 "
       "Mobile/15E148 Safari/605.1.15", "iPhone", "Firefox"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) CriOS/120.0 Mobile/15E148 Safari/604.1",
       "iPhone", "Chrome"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Version/17.0 Safari/605.1.15", "Mac",
       "Safari"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36 Edg/120.0", "Windows", "Edge"},
      {"Mozilla/5.0 (Linux; Android 10) Chrome/120.0 Safari/537.36 EdgA/120.0", "Android",
       "Edge"},
      {"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36 OPR/105.0", "Linux", "Opera"},
      {"Linux first, then Android", "Android", "browser"},
      {"an iphone in lower case", "HP", "browser"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phone::device_label(c.ua), std::string(c.system) + dot + c.browser) << c.ua;
}

TEST(SecretHash, Sha256InLowerCaseHex) {
  EXPECT_EQ(phone::_hash(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(phone::_hash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Characters outside ASCII hash their UTF-8 bytes.
  EXPECT_EQ(phone::_hash("\xC2\xB7"), phone::_hash(std::string("\xC2\xB7")));
  // A lone B7 byte is not the UTF-8 form of the dot, so equal digests here would mean the input
  // was converted before hashing.
  EXPECT_NE(phone::_hash("\xC2\xB7"), phone::_hash("\xB7"));
}

TEST(PrivateAddress, LocalNetworkOnly) {
  struct Case { const char* ip; bool local; };
  const Case cases[] = {
      {"10.1.2.3", true},     {"192.168.0.5", true},  {"127.0.0.1", true},
      {"172.16.0.1", true},   {"172.31.255.255", true}, {"172.32.0.1", false},
      {"169.254.3.4", false}, {"8.8.8.8", false},     {"100.64.0.1", false},
      {"100.127.255.254", false}, {"192.0.0.171", true}, {"192.0.0.8", false},
      {"198.19.255.1", true}, {"255.255.255.255", true}, {"240.0.0.1", true},
      {"::1", true},          {"fe80::1", false},     {"fd00::5", true},
      {"2606:4700::1", false}, {"::ffff:8.8.8.8", true},
      {"", false},            {"not an address", false}, {"10.1.2", false},
      {"010.1.2.3", false},   {"10.1.2.3 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(phone::_private(c.ip), c.local) << c.ip;
}

TEST(AddressOrder, DropsVirtualAdaptersAndPutsWirelessFirst) {
  using Rows = std::vector<ls::AddressRow>;
  struct Case {
    const char* what;
    std::vector<std::string> ips;
    // Maps an address to its adapter name. An address without an entry is kept with an empty name.
    std::map<std::string, std::string> names;
    Rows want;
  };
  // Two steps are traced here: rows with a virtual adapter name are dropped, then wireless rows
  // move to the front without reordering either group. If dropping would leave nothing, all rows
  // stay, as with "tun0" and "Wireless VPN".
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"no names: every row, in order", {"10.0.0.2", "10.0.0.1"}, {},
       {{"10.0.0.2", ""}, {"10.0.0.1", ""}}},
      {"wireless before an earlier wired row; two of each keep their order",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"},
       {{"10.0.0.1", "Ethernet"}, {"10.0.0.2", "Wi-Fi 2"}, {"10.0.0.3", "eth1"},
        {"10.0.0.4", "WLAN"}},
       {{"10.0.0.2", "Wi-Fi 2"}, {"10.0.0.4", "WLAN"}, {"10.0.0.1", "Ethernet"},
        {"10.0.0.3", "eth1"}}},
      {"virtual fragments in any case, inside longer words",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"},
       {{"10.0.0.1", "vEthernet (WSL)"}, {"10.0.0.2", "Local Area Connection* 3"},
        {"10.0.0.3", "Local Area Connection 2"}, {"10.0.0.4", "MyVPNthing"},
        {"10.0.0.5", "docker0"}, {"10.0.0.6", "Bluetooth Network"}},
       {{"10.0.0.3", "Local Area Connection 2"}}},
      {"all virtual: all kept, wireless still first",
       {"10.0.0.1", "10.0.0.2"},
       {{"10.0.0.1", "tun0"}, {"10.0.0.2", "Wireless VPN"}},
       {{"10.0.0.2", "Wireless VPN"}, {"10.0.0.1", "tun0"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ls::order_addresses(c.ips, c.names), c.want) << c.what;
}

TEST(HostName, FixedPerComputerAndDifferentBetweenComputers) {
  std::string a = phone::detail::host_name_for("nimbalVector", "0123456789abcdef");
  EXPECT_EQ(a, phone::detail::host_name_for("nimbalVector", "0123456789abcdef"));
  EXPECT_NE(a, phone::detail::host_name_for("nimbalVector", "0123456789abcdee"));
  // 13 characters of "nimbalvector-", 6 of tag and 6 of ".local" make 25. This is an ASSERT
  // because the substr calls below throw when the name is too short.
  ASSERT_EQ(a.size(), std::string("nimbalvector-123456.local").size());
  EXPECT_EQ(a.rfind("nimbalvector-", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 6), ".local");
  EXPECT_EQ(a.substr(13, 6).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(phone::NAME(), phone::NAME());
}

TEST(StripUnicode, WhiteSpaceAtBothEnds) {
  struct Case { const char* in; const char* out; };
  // No-break space (C2 A0) and ideographic space (E3 80 80) are stripped, but zero-width space (E2
  // 80 8B) is not white space and stays. An invalid byte such as FF is kept as it is. Split
  // literals stop a hex escape from swallowing the digits after it.
  const Case cases[] = {
      {"123456", "123456"},   {" \t123456\r\n", "123456"}, {"\xC2\xA0" "12 34\xE3\x80\x80", "12 34"},
      {"   ", ""},            {"", ""},                    {"\xE2\x80\x8B" "1", "\xE2\x80\x8B" "1"},
      {"\xFF 1 ", "\xFF 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(phone::detail::strip_unicode(c.in), c.out) << c.in;
}
