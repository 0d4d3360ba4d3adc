// The DNS wire pieces of the announcement: what a probe carries reads back the same, and packets from the network that are cut short or scrambled are refused or read
// without harm.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>
#include <string>
#include <vector>

#include "nimbal_common/phone/mdns_wire.h"

namespace {

// One callback of nimbal_dns_parse, with its names copied into strings so the results outlive the
// call. The defaulted comparison covers each field, so comparing two vectors of these also checks
// count and order.
struct Part {
  int section, type;
  std::string name, target;
  uint32_t ip;
  uint16_t port;
  bool operator==(const Part&) const = default;
};

// The lambda captures nothing, so it converts to a plain function pointer, and the vector travels
// through arg. A null target becomes "", as a std::string must not be built from null.
int parse(const std::vector<unsigned char>& pkt, std::vector<Part>& parts) {
  return nimbal_dns_parse(
      pkt.data(), pkt.size(),
      [](void* arg, int section, const char* name, int type, uint32_t ip, uint16_t port,
         const char* target) {
        static_cast<std::vector<Part>*>(arg)->push_back(
            {section, type, name, target ? target : "", ip, port});
      },
      &parts);
}

// The result is in network byte order, as inet_pton stores it.
uint32_t ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

void PrintTo(const Part& p, std::ostream* os) {
  *os << p.section << " " << p.type << " " << p.name << " -> " << p.target << " " << p.ip << ":"
      << p.port;
}

}  // namespace

TEST(MdnsWire, ProbeReadsBack) {
  const std::string inst = "nimbalVector 8770._http._tcp.local.", host = "nimbalvector-0a1b2c.local.";
  // The records hold bare pointers into inst and host, so both strings must outlive the probe
  // call.
  const nimbal_dns_rec recs[] = {
      {inst.c_str(), NIMBAL_DNS_SRV, 120, 0, 8770, host.c_str()},
      {host.c_str(), NIMBAL_DNS_A, 120, ip("10.77.0.1"), 0, ""},
      {host.c_str(), NIMBAL_DNS_A, 120, ip("192.168.1.5"), 0, ""},
  };
  std::vector<unsigned char> buf(1500);
  size_t n = nimbal_dns_probe(buf.data(), buf.size(), recs, 3);
  // A DNS header alone is 12 bytes, so a longer packet carries more than the header.
  ASSERT_GT(n, 12u);
  buf.resize(n);
  std::vector<Part> parts;
  ASSERT_EQ(parse(buf, parts), 0);  // a query
  // Three records give two questions, because host is asked for once although it has two
  // addresses. The records themselves follow in section 2, in the order given.
  std::vector<Part> parsed_want = {
      {0, NIMBAL_DNS_ANY, inst, "", 0, 0},
      {0, NIMBAL_DNS_ANY, host, "", 0, 0},
      {2, NIMBAL_DNS_SRV, inst, host, 0, 8770},
      {2, NIMBAL_DNS_A, host, "", ip("10.77.0.1"), 0},
      {2, NIMBAL_DNS_A, host, "", ip("192.168.1.5"), 0},
  };
  EXPECT_EQ(parts, parsed_want);

  // The buffer is larger than this; the size passed in is the limit, and 10 bytes cannot even hold
  // the header.
  EXPECT_EQ(nimbal_dns_probe(buf.data(), 10, recs, 3), 0u);  // does not fit
}

TEST(MdnsWire, DamagedPacketsDoNoHarm) {
  const std::string inst = "a b._http._tcp.local.", host = "h.local.";
  const nimbal_dns_rec recs[] = {{inst.c_str(), NIMBAL_DNS_SRV, 120, 0, 1, host.c_str()},
                                 {host.c_str(), NIMBAL_DNS_A, 120, ip("10.0.0.1"), 0, ""}};
  std::vector<unsigned char> good(1500);
  good.resize(nimbal_dns_probe(good.data(), good.size(), recs, 2));
  // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> pkt = good;
    // The new length is 0 to size - 1, so the cut packet is shorter and may be empty. The flip
    // loop checks for that, since rng() % 0 is undefined.
    if (round % 3 == 0) pkt.resize(rng() % pkt.size());
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips && !pkt.empty(); ++i) pkt[rng() % pkt.size()] = static_cast<unsigned char>(rng());
    std::vector<Part> parts;
    int r = parse(pkt, parts);
    // -1 means refused. Parts reported before a refusal are still checked below.
    EXPECT_GE(r, -1);
    for (const Part& p : parts) EXPECT_LT(p.name.size(), 1024u);
  }
  std::vector<Part> none;
  EXPECT_EQ(parse({}, none), -1);
}
