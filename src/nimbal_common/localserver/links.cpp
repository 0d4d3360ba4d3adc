/*
 * Makes and redeems signed links that open a page once, and makes the proof by which a running
 * instance shows that it knows the session token. A link is the text time.nonce.target.mac, where
 * the mac is keyed with the token and covers all that stands before it. Redeeming checks the mac
 * first, then the parts, the target and the age, and last records the nonce in the server's
 * LinkState, so that a second use is refused.
 */
#include "nimbal_common/localserver/links.hpp"

#include <sodium.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace nimbal_common::localserver {

namespace {

std::string b64url(const unsigned char* data, size_t n) {
  // The encoded length counts a closing zero byte, which the resize below cuts off; 24 bytes give
  // 32 characters, 16 give 22.
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> unb64url(const std::string& s) {
  // One byte more than the text keeps the buffer non-empty even for an empty target.
  std::vector<unsigned char> buf(s.size() + 1);
  size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

std::string mac_of(const std::string& token, const std::string& payload) {
  crypto_auth_hmacsha256_state st;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  // This form of the call takes a key of any length, so the token's text is used as it is.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(token.data()),
                              token.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(payload.data()),
                                payload.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return b64url(mac, sizeof mac);
}

// Wall-clock time, not a steady clock, because a link may be made by a second process and redeemed
// by the one already running.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A target is a path on this server: one leading slash, never "//host" or a scheme.
bool local_target(const std::string& t) {
  // "/" and "/a" pass; "/\host" fails because browsers read a backslash there as a second slash.
  return !t.empty() && t[0] == '/' && (t.size() < 2 || (t[1] != '/' && t[1] != '\\'));
}

}  // namespace

std::string instance_proof(const std::string& token, const std::string& challenge) {
  // A fixed prefix keeps a proof from ever equalling the mac of an open link.
  return mac_of(token, "instance." + challenge);
}

std::string new_challenge() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char b[24];
  randombytes_buf(b, sizeof b);
  return b64url(b, sizeof b);
}

namespace detail {

std::string make_open_link_at(const std::string& token, const std::string& target, double now,
                              const std::string& nonce) {
  const std::string payload = std::to_string(static_cast<long long>(now)) + "." + nonce + "." +
                              b64url(reinterpret_cast<const unsigned char*>(target.data()),
                                     target.size());
  return payload + "." + mac_of(token, payload);
}

std::optional<std::string> redeem_open_link(Server::LinkState& state, const std::string& token,
                                            const std::string& link, double now) {
  // With an empty key anyone could compute a matching mac.
  if (token.empty()) return std::nullopt;
  // The base64url alphabet has no dot, so the last dot is where the mac starts.
  const size_t d3 = link.rfind('.');
  if (d3 == std::string::npos) return std::nullopt;
  const std::string payload = link.substr(0, d3);
  const std::string mac = link.substr(d3 + 1);
  const std::string want = mac_of(token, payload);
  // The sizes are compared first because sodium_memcmp reads want.size() bytes from both sides;
  // its running time does not tell how many bytes matched.
  if (mac.size() != want.size() || sodium_memcmp(mac.data(), want.data(), want.size()) != 0)
    return std::nullopt;
  // For the payload "1000.ab.Lw" the time is 1000, the nonce "ab" and the target "/", which is
  // what "Lw" decodes to.
  const size_t d1 = payload.find('.');
  const size_t d2 = payload.find('.', d1 == std::string::npos ? d1 : d1 + 1);
  if (d1 == std::string::npos || d2 == std::string::npos) return std::nullopt;
  double made = 0;
  try {
    made = static_cast<double>(std::stoll(payload.substr(0, d1)));
  } catch (...) {
    return std::nullopt;
  }
  const std::string nonce = payload.substr(d1 + 1, d2 - d1 - 1);
  auto target = unb64url(payload.substr(d2 + 1));
  // A link from the future (more than a clock tick ahead) or older than its lifetime is refused.
  if (!target || !local_target(*target) || made > now + 2 || now - made > OPEN_LINK_TTL)
    return std::nullopt;
  // The lock covers both the clean-up and the insertion, so of two requests with the same link
  // just one succeeds.
  std::lock_guard<std::mutex> g(state.mu);
  for (auto it = state.used.begin(); it != state.used.end();)
    it = it->second < now ? state.used.erase(it) : std::next(it);
  // The record outlasts the link by 3 seconds: one made at 1000 is refused by age after 1000 +
  // OPEN_LINK_TTL, and its nonce is dropped after 1003 + OPEN_LINK_TTL.
  if (!state.used.emplace(nonce, made + OPEN_LINK_TTL + 3).second) return std::nullopt;
  return target;
}

std::optional<std::string> redeem_open_link(Server::LinkState& state, const std::string& token,
                                            const std::string& link) {
  return redeem_open_link(state, token, link, wall_now());
}

}  // namespace detail

std::string make_open_link(const std::string& token, const std::string& target) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char n[16];
  randombytes_buf(n, sizeof n);
  return detail::make_open_link_at(token, target, wall_now(), b64url(n, sizeof n));
}

std::string open_link_url(int port, const std::string& token, const std::string& target) {
  // The target travels in base64url inside the link, so it needs no escaping in the query.
  return "http://127.0.0.1:" + std::to_string(port) + "/?o=" + make_open_link(token, target);
}

}  // namespace nimbal_common::localserver
