/*
 * Checks that a requested process end waits while guards live and comes when the last is
 * destroyed. Each case runs in a forked child, because it ends its own process; letters sent
 * through a pipe show how far it got, and the parent compares them and the exit code.
 */
#include "core/ending.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Runs `body` in a child process and returns its wait status.
int in_child(const std::function<void(int marker_fd)>& body, std::string* marks) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    body(p[1]);
    ::_exit(99);  // the end never came
  }
  ::close(p[1]);
  char buf[64];
  // The loop stops at end of file, which needs the parent's own write end closed first.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) marks->append(buf, size_t(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void mark(int fd, char c) { [[maybe_unused]] auto n = ::write(fd, &c, 1); }

}  // namespace

TEST(Ending, AnEndWaitsForTheLastFileBeingPlaced) {
  struct Case {
    const char* what;
    std::function<void(int)> body;
    std::string marks;
    int code;
  } cases[] = {
      {"no guard: at once",
       [](int fd) {
         core::end_process_soon(7);
         mark(fd, 'x');
       },
       "", 7},
      {"one guard: when it goes",
       [](int fd) {
         {
           const core::FinishFirst placing;
           core::end_process_soon(7);
           mark(fd, 'a');
         }
         mark(fd, 'x');
       },
       "a", 7},
      {"nested guards: when the last goes",
       [](int fd) {
         {
           const core::FinishFirst outer;
           {
             const core::FinishFirst inner;
             core::end_process_soon(5);
             mark(fd, 'a');
           }
           // Still reached: inner is gone, but outer holds the end back until its own scope
           // closes.
           mark(fd, 'b');
         }
         mark(fd, 'x');
       },
       "ab", 5},
      {"SIGTERM in a guard: when it goes",
       [](int fd) {
         // Must come before the kill: SIGTERM's default action would terminate the child by
         // signal, making WIFEXITED false.
         core::end_on_sigterm();
         {
           const core::FinishFirst placing;
           ::kill(::getpid(), SIGTERM);
           mark(fd, 'a');
         }
         mark(fd, 'x');
       },
       "a", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    std::string marks;
    const int status = in_child(c.body, &marks);
    EXPECT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.what;
    EXPECT_EQ(marks, c.marks) << c.what;
  }
}
