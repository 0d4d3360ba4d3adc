/*
 * Turns libmdnsd's packet structures into plain C values and back. Received bytes are copied and
 * parsed by one helper, then shown record by record to a visitor or handed to the responder's
 * daemon. Outgoing packets are built as probes from a record list or drawn from the daemon. After
 * creation a responder is driven by feeding packets in, drawing packets out until there is none
 * and sleeping for the time it gives. Goodbyes have to be drawn out before it is freed.
 */
#include "nimbal_common/phone/mdns_wire.h"

#include <libmdnsd/mdnsd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

struct nimbal_mdns {
  mdns_daemon_t* d;
  char** names; /* our record names, to meet questions written in another case */
  int n_names;
};

/* libmdnsd's parser reads a zero-padded buffer of MAX_PACKET_LEN bytes. */
static struct message* parsed(const unsigned char* pkt, size_t len, unsigned char** copy) {
  /* The upper bound keeps the memcpy inside the buffer, whose spare byte leaves a zero after even
     a full-length packet. On success the caller owns both the message and the copy and frees them
     together. */
  if (len == 0 || len > MAX_PACKET_LEN) return NULL;
  *copy = calloc(1, MAX_PACKET_LEN + 1);
  struct message* m = calloc(1, sizeof(struct message));
  if (!*copy || !m) {
    free(*copy);
    free(m);
    return NULL;
  }
  memcpy(*copy, pkt, len);
  if (message_parse(m, *copy) != 0) {
    free(*copy);
    free(m);
    return NULL;
  }
  return m;
}

/* Values that do not belong to a record's type stay 0 or NULL, so the visitor has to look at the
   type before it uses them. */
static void visit_all(struct resource* rs, int count, int section, nimbal_dns_visit visit,
                      void* arg) {
  for (int i = 0; i < count; i++) {
    struct resource* r = &rs[i];
    if (!r->name) continue;
    const char* target = NULL;
    uint16_t port = 0;
    uint32_t ip = 0;
    if (r->type == QTYPE_A) ip = r->known.a.ip.s_addr;
    if (r->type == QTYPE_PTR) target = r->known.ptr.name;
    if (r->type == QTYPE_SRV) {
      target = r->known.srv.name;
      port = r->known.srv.port;
    }
    visit(arg, section, r->name, r->type, ip, port, target);
  }
}

/* The names given to the visitor live only as long as the parsed message, so it must copy what it
   keeps. A malformed packet gives -1 before the first visit. */
int nimbal_dns_parse(const unsigned char* pkt, size_t len, nimbal_dns_visit visit, void* arg) {
  unsigned char* copy = NULL;
  struct message* m = parsed(pkt, len, &copy);
  if (!m) return -1;
  for (int i = 0; i < m->qdcount; i++)
    if (m->qd[i].name) visit(arg, 0, m->qd[i].name, m->qd[i].type, 0, 0, NULL);
  visit_all(m->an, m->ancount, 1, visit, arg);
  visit_all(m->ns, m->nscount, 2, visit, arg);
  visit_all(m->ar, m->arcount, 3, visit, arg);
  int response = m->header.qr;
  free(m);
  free(copy);
  return response;
}

/* Fills the record added last, so it has to follow its message_ns call directly. */
static void put_rdata(struct message* m, const struct nimbal_dns_rec* r) {
  if (r->type == NIMBAL_DNS_A) {
    struct in_addr a;
    a.s_addr = r->ip;
    message_rdata_ipv4(m, a);
  } else if (r->type == NIMBAL_DNS_PTR) {
    message_rdata_name(m, (char*)r->target);
  } else if (r->type == NIMBAL_DNS_SRV) {
    message_rdata_srv(m, 0, 0, r->port, (char*)r->target);
  } else {
    /* A single zero byte is a character string of length 0, the form of a TXT record without
       properties. */
    unsigned char empty = 0;
    message_rdata_raw(m, &empty, 1);
  }
}

/* Takes over the message and frees it whether or not the packet fits; the bytes are copied first
   because they lie inside it. */
static size_t finish(struct message* m, unsigned char* buf, size_t cap) {
  int len = message_packet_len(m);
  size_t out = 0;
  if (len > 0 && (size_t)len <= cap) {
    memcpy(buf, message_packet(m), (size_t)len);
    out = (size_t)len;
  }
  free(m);
  return out;
}

/* Questions are written before the authority records because the message is built front to back.
   Records named a, b, a give two questions and three authority records. */
size_t nimbal_dns_probe(unsigned char* buf, size_t cap, const struct nimbal_dns_rec* recs, int n) {
  struct message* m = calloc(1, sizeof(struct message));
  if (!m) return 0;
  for (int i = 0; i < n; i++) {
    int seen = 0;
    for (int j = 0; j < i; j++)
      if (strcmp(recs[i].name, recs[j].name) == 0) seen = 1;
    if (!seen) message_qd(m, (char*)recs[i].name, QTYPE_ANY, QCLASS_IN);
  }
  for (int i = 0; i < n; i++) {
    message_ns(m, (char*)recs[i].name, (unsigned short)recs[i].type, QCLASS_IN, recs[i].ttl);
    put_rdata(m, &recs[i]);
  }
  return finish(m, buf, cap);
}

nimbal_mdns* nimbal_mdns_new(const struct nimbal_dns_rec* recs, int n) {
  nimbal_mdns* m = calloc(1, sizeof(nimbal_mdns));
  if (!m) return NULL;
  m->d = mdnsd_new(QCLASS_IN, 1400);
  if (!m->d) {
    free(m);
    return NULL;
  }
  /* Asks for at least one slot, since calloc of zero elements may return NULL and would look like
     a failure here. */
  m->names = calloc((size_t)(n > 0 ? n : 1), sizeof(char*));
  if (!m->names) {
    mdnsd_free(m->d);
    free(m);
    return NULL;
  }
  /* The names were probed before: shared records, which libmdnsd announces without probing. */
  for (int i = 0; i < n; i++) {
    /* A failed strdup leaves a NULL entry that is still counted; the matching in nimbal_mdns_in
       skips it and free accepts it. */
    m->names[m->n_names++] = strdup(recs[i].name);
    const struct nimbal_dns_rec* r = &recs[i];
    mdns_record_t* rec = mdnsd_shared(m->d, r->name, (unsigned short)r->type, r->ttl);
    if (r->type == NIMBAL_DNS_A) {
      struct in_addr a;
      a.s_addr = r->ip;
      mdnsd_set_ip(m->d, rec, a);
    } else if (r->type == NIMBAL_DNS_PTR) {
      mdnsd_set_host(m->d, rec, r->target);
    } else if (r->type == NIMBAL_DNS_SRV) {
      mdnsd_set_srv(m->d, rec, 0, 0, r->port, (char*)r->target);
    } else {
      mdnsd_set_raw(m->d, rec, "", 1);
    }
  }
  return m;
}

void nimbal_mdns_free(nimbal_mdns* m) {
  if (!m) return;
  for (int i = 0; i < m->n_names; i++) free(m->names[i]);
  free(m->names);
  mdnsd_free(m->d);
  free(m);
}

void nimbal_mdns_goodbye(nimbal_mdns* m) { mdnsd_shutdown(m->d); }

void nimbal_mdns_in(nimbal_mdns* m, const unsigned char* pkt, size_t len, uint32_t from_ip,
                    uint16_t from_port) {
  unsigned char* copy = NULL;
  struct message* msg = parsed(pkt, len, &copy);
  if (!msg) return;
  /* DNS names compare without case; libmdnsd compares them exactly. */
  for (int i = 0; i < msg->qdcount; i++)
    for (int j = 0; msg->qd[i].name && j < m->n_names; j++)
      if (m->names[j] && strcasecmp(msg->qd[i].name, m->names[j]) == 0) {
        /* Only the pointer is swapped, so a question for "ABC.local." is answered by the record
           "abc.local.". The string stays the responder's and outlives the message. */
        msg->qd[i].name = m->names[j];
        break;
      }
  struct in_addr a;
  a.s_addr = from_ip;
  mdnsd_in(m->d, msg, a, from_port);
  free(msg);
  free(copy);
}

/* The outputs are set only when 1 is returned. A packet larger than `cap` gives 1 with a length of
   0: there is nothing to send, but more packets may follow. */
int nimbal_mdns_out(nimbal_mdns* m, unsigned char* buf, size_t cap, size_t* len, uint32_t* to_ip,
                    uint16_t* to_port) {
  struct message* msg = calloc(1, sizeof(struct message));
  if (!msg) return 0;
  struct in_addr ip;
  unsigned short port = 0;
  int got = mdnsd_out(m->d, msg, &ip, &port);
  if (got) {
    int n = message_packet_len(msg);
    if (n > 0 && (size_t)n <= cap) {
      memcpy(buf, message_packet(msg), (size_t)n);
      *len = (size_t)n;
    } else {
      *len = 0;
    }
    *to_ip = ip.s_addr;
    /* libmdnsd takes the asker's port in network order, gives the multicast port in network
     * order and a unicast asker's port in host order. */
    *to_port = ip.s_addr == inet_addr("224.0.0.251") ? 5353 : port;
  }
  free(msg);
  return got ? 1 : 0;
}

/* Fractions of a millisecond are cut off: 1 s and 250900 us give 1250, and 900 us give 0. */
long nimbal_mdns_sleep_ms(nimbal_mdns* m) {
  struct timeval* tv = mdnsd_sleep(m->d);
  return (long)tv->tv_sec * 1000 + (long)tv->tv_usec / 1000;
}
