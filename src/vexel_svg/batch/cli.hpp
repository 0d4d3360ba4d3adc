#pragma once
// The command line: the web user interface or the batch commands `convert` and `watch`.
//
// Output is Indonesian, one line per message on standard output, each flushed at once; the
// exit code is the only failure signal. Ctrl+C (SIGINT) and SIGTERM are taken by one thread
// while a command runs: the first sets the command's stop event, which ends the batch at once
// (workers ended, the trace in this process stopped at its next step; convert then ends with
// "Dihentikan." and code 130, watch with "Watch berhenti." and 0). When the command has not
// ended a second after it, or at a second signal, the thread says that line and ends the
// process with that code itself, once files being placed are in place.
#include <functional>
#include <string>
#include <vector>

#include "core/argparse.hpp"
#include "core/json.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::cli {

// What the command line reaches outside itself.
struct Entry {
  // The web user interface: open_browser, demo -> exit code. Empty: not part of this build.
  std::function<int(bool open_browser, bool demo)> web_main;
};

// Runs the command line on the arguments (without the program name); returns the exit code.
int main(const std::vector<std::string>& argv, const Entry& entry = {});

int cmd_convert(const core::Json& a);
int cmd_watch(const core::Json& a);

// The progress lines of one result (without line ends).
std::vector<std::string> result_lines(const batch::JobResult& r, int done, int total);

}  // namespace vexel_svg::cli
