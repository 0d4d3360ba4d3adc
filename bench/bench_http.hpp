#pragma once
// What the server benchmarks share: one HTTP exchange on 127.0.0.1, the process's own figures
// from /proc/self/status, and the run of many requests that shows whether they stay flat.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nimbal_common/localserver/server.hpp"

namespace bench_http {

// Sends `request` (head and any body bytes), then `more` bytes of `fill`, and reads the reply
// until the server closes; true for status 200.
inline bool exchange(int port, const std::string& request, std::size_t more = 0, char fill = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  const std::string chunk(std::min<std::size_t>(more, 1 << 20), fill);
  for (std::size_t sent = 0; ok && sent < more;) {
    const std::size_t n = std::min(chunk.size(), more - sent);
    ok = ::send(fd, chunk.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    sent += n;
  }
  ::shutdown(fd, SHUT_WR);
  char buf[65536];
  std::string got;
  while (ok) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got.rfind("HTTP/1.0 200 ", 0) == 0;
}

// One figure of /proc/self/status ("VmRSS", "VmHWM", "Threads"); -1 when missing.
inline long status_value(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Sends `request` 10 000 times from 50 clients at once and waits until `server` is idle again
// (its connection threads have ended); records in `state` the process's resident memory (kB)
// and thread count before and after, and how many exchanges failed.
inline void flat_over_10000(benchmark::State& state, nimbal_common::localserver::Server& server,
                            const std::string& request) {
  const int port = server.port();
  const long rss0 = status_value("VmRSS"), threads0 = status_value("Threads");
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c)
    clients.emplace_back([&] {
      while (next.fetch_add(1) < 10000)
        if (!exchange(port, request)) failed.fetch_add(1);
    });
  for (auto& t : clients) t.join();
  server.wait_idle(60);
  state.counters["rss_kB_before"] = static_cast<double>(rss0);
  state.counters["rss_kB_after"] = static_cast<double>(status_value("VmRSS"));
  state.counters["threads_before"] = static_cast<double>(threads0);
  state.counters["threads_after"] = static_cast<double>(status_value("Threads"));
  state.counters["failed"] = failed.load();
}

}  // namespace bench_http
