#pragma once
// Child processes. Every program is started with posix_spawn and an argument vector, never
// through a shell, so no text that comes from a request or a file name is ever parsed as a
// command.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbal_common::platform {

// The absolute path of the program `name` found on $PATH (an executable regular file), or
// absent. A name holding a slash is taken as it is, when it is executable.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Starts argv[0] (an absolute path) with `argv`, its standard input and output on /dev/null,
// in a session of its own, and does not wait for it: it outlives this process and leaves no
// zombie behind (a short-lived intermediate child is reaped at once). Throws core::OSError when
// the program cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

struct RunResult {
  int exit_code = -1;   // the program's exit status; -1 when it was ended by a signal
  std::string out;      // everything it wrote to standard output
  std::string err;      // everything it wrote to standard error
};

// Runs argv[0] (an absolute path) with `argv`, standard input on /dev/null, and waits for it,
// collecting its standard output and standard error. Throws core::OSError when
// the program cannot be started.
RunResult run_capture(const std::vector<std::string>& argv);

}  // namespace nimbal_common::platform
