/* The DNS wire format and the mDNS responder of libmdnsd behind plain C types. libmdnsd's own
 * headers cannot be read by a C++ compiler (a field is named "class") and want a config.h of
 * their build, so only mdns_wire.c includes them. */
#ifndef NIMBAL_PHONE_MDNS_WIRE_H
#define NIMBAL_PHONE_MDNS_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { NIMBAL_DNS_A = 1, NIMBAL_DNS_PTR = 12, NIMBAL_DNS_TXT = 16, NIMBAL_DNS_SRV = 33,
       NIMBAL_DNS_ANY = 255 };

/* One resource record: `target` is the PTR's or SRV's name, `ip` the A record's address in
 * network order; a TXT record carries no properties (one empty string). */
struct nimbal_dns_rec {
  const char* name;
  int type;
  unsigned long ttl;
  uint32_t ip;
  uint16_t port;
  const char* target;
};

/* A packet's parts as the parser visits them: section 0 the questions, 1 the answers, 2 the
 * authority records, 3 the additional ones. */
typedef void (*nimbal_dns_visit)(void* arg, int section, const char* name, int type, uint32_t ip,
                                 uint16_t port, const char* target);
/* Parses a received packet; 1 when it is a response, 0 a query, -1 malformed. */
int nimbal_dns_parse(const unsigned char* pkt, size_t len, nimbal_dns_visit visit, void* arg);

/* A probe: one ANY question per distinct name of `recs`, the records in the authority section.
 * Returns the packet's length, 0 when it does not fit. */
size_t nimbal_dns_probe(unsigned char* buf, size_t cap, const struct nimbal_dns_rec* recs, int n);

/* The responder: answers queries for its records and announces them. Single-threaded. */
typedef struct nimbal_mdns nimbal_mdns;
nimbal_mdns* nimbal_mdns_new(const struct nimbal_dns_rec* recs, int n);
void nimbal_mdns_free(nimbal_mdns* m);
/* Every record with lifetime 0: the next packets out are the goodbyes. */
void nimbal_mdns_goodbye(nimbal_mdns* m);
/* A received packet from `from_ip`, `from_port` (both in network order). */
void nimbal_mdns_in(nimbal_mdns* m, const unsigned char* pkt, size_t len, uint32_t from_ip,
                    uint16_t from_port);
/* The next packet to send (1) or none (0); `to_ip` network order, `to_port` host order. */
int nimbal_mdns_out(nimbal_mdns* m, unsigned char* buf, size_t cap, size_t* len, uint32_t* to_ip,
                    uint16_t* to_port);
/* Milliseconds until nimbal_mdns_out has something again. */
long nimbal_mdns_sleep_ms(nimbal_mdns* m);

#ifdef __cplusplus
}
#endif

#endif
