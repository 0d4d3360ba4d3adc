// The process entry. Worker processes of a pool are this same executable started with the
// pool's hidden first argument; they are handed to the worker hook before anything else runs.
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "vexel_svg/batch.hpp"
#include "vexel_svg/cli.hpp"
#include "vexel_svg/convert_seam.hpp"
#include "vexel_svg/placeholder_convert.hpp"

int main(int argc, char** argv) {
  // The conversion every process uses, workers included (PLACEHOLDER until the real one).
  vexel_svg::set_trace_file(vexel_svg::placeholder::trace_file);
  core::run_worker_if_requested(argc, argv, vexel_svg::batch::tasks());
  return vexel_svg::cli::main(std::vector<std::string>(argv + 1, argv + argc));
}
