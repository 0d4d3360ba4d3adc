#pragma once
// A raw HTTP/1.0 client for the phone server tests: sends the bytes as given (so Host, Origin
// and Cookie are exactly what a test writes) and reads the whole reply.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../raw_socket.hpp"

namespace phone_test {

using raw_socket::connect_to;

inline std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string http_exchange(int port, const std::string& request, const char* ip = "127.0.0.1") {
  int fd = connect_to(port, ip);
  if (fd < 0) return "";
  raw_socket::send_all(fd, request);
  shutdown(fd, SHUT_WR);
  std::string reply = read_all(fd);
  close(fd);
  return reply;
}

struct Reply {
  int status = 0;
  std::string head, body;
  std::string header(const std::string& name) const {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

inline Reply parse_reply(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  if (raw.size() > 12) r.status = std::atoi(raw.substr(9, 3).c_str());
  return r;
}

}  // namespace phone_test
