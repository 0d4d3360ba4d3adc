#pragma once
// A network of the process's own for fuzz targets that run the web API: the API can switch on
// servers that bind every interface and announce themselves, which fuzzed requests must never
// reach outside. The process moves into a new network namespace (with a user namespace of its
// own when it is not privileged) whose loopback is brought up, so fixed ports are free to use
// and nothing leaves the machine. Must run before the process starts any thread.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "check.hpp"

namespace fuzzing {

inline void write_proc(const char* file, const std::string& text) {
  int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

inline void own_network() {
  static bool done = false;
  if (done) return;
  done = true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNET) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      fail(std::string("cannot make a network namespace of its own: ") + std::strerror(errno));
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) fail("no loopback in the new namespace");
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) fail("cannot bring the loopback up");
  ::close(s);
}

}  // namespace fuzzing
