#pragma once
// Module-private (handler.cpp, server.cpp): one connection's state as the request handler sees
// it. Not part of the module's interface.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nimbal_common/localserver/handler.hpp"
#include "nimbal_common/localserver/server.hpp"

namespace nimbal_common::localserver::detail {

struct Exchange {
  int fd = -1;
  std::shared_ptr<Server> server;
  ServerLimits limits;
  std::string method, target, version;
  Headers headers;
  std::string client_address;
  int client_port = 0;
  std::string pending;  // bytes received after the head, not yet handed to the handler
  bool wrote = false;   // something of a reply has been sent

  // Up to n body bytes: fewer when the client closes or sends nothing for limits.body_timeout.
  std::string read_body(std::size_t n);
  // The same, dropping the bytes as they come (an error reply's drain holds no copy).
  void discard_body(std::size_t n);
  // Sends every byte or throws core::OSError (client gone, or stalled past the send time-out).
  void write_all(std::string_view bytes);
};

// "HTTP/1.0 <code> <reason>\r\nServer: <server>\r\nDate: <now>\r\n"
std::string status_head(int code, const std::string& server_version);
// The standard reason phrase of `code` ("" for an unknown one).
const char* reason_phrase(int code);
// The server's own error reply (bad syntax, too long, unsupported method): status line,
// Connection "close", an HTML explanation.
std::string error_reply(int code, const std::string& message, const std::string& server_version,
                        bool head_only);

// A whole number written as text the way people and programs write one: blanks around, an
// optional sign, decimal digits with single underscores between them allowed ("1_000").
// Absent for anything else, and for values beyond 10^15.
std::optional<long long> int_text(std::string_view text);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_replace(std::string_view bytes);

}  // namespace nimbal_common::localserver::detail
