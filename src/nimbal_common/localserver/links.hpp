#pragma once
// Module-private: the one-use browser links (server.hpp has the public maker).
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "nimbal_common/localserver/server.hpp"

namespace nimbal_common::localserver {

// Nonces of links already used on one server, kept until their link would have expired anyway.
struct Server::LinkState {
  std::mutex mu;
  std::map<std::string, double> used;  // nonce -> time after which it may be forgotten
};

namespace detail {

// The target of a valid link made with `token`, not older than OPEN_LINK_TTL seconds and not
// used before on this server (it is marked used); absent otherwise. `now` is wall-clock seconds.
std::optional<std::string> redeem_open_link(Server::LinkState& state, const std::string& token,
                                            const std::string& link, double now);
std::optional<std::string> redeem_open_link(Server::LinkState& state, const std::string& token,
                                            const std::string& link);
// make_open_link with an explicit time and nonce (tests make expired links this way).
std::string make_open_link_at(const std::string& token, const std::string& target, double now,
                              const std::string& nonce);

}  // namespace detail
}  // namespace nimbal_common::localserver
