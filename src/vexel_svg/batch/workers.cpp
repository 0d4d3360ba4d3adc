// How many worker processes a batch runs.
#include <algorithm>
#include <fstream>
#include <thread>

#include "vexel_svg/batch/batch.hpp"

namespace vexel_svg::batch {

// One CPU is left free, the count is held to 1..6, and whole gigabytes then cap it: 8 CPUs with
// 3.7 GB give 7, then 6, then 3. An unknown or zero CPU count is taken as 2, which gives one
// worker.
int workers_for(std::optional<unsigned> cpus, std::optional<double> ram_gb) {
  long n = (cpus && *cpus > 0) ? long(*cpus) : 2;
  n = std::max(1L, std::min(6L, n - 1));
  if (ram_gb) n = std::max(1L, std::min(n, long(*ram_gb)));
  return int(n);
}

std::optional<double> available_ram_gb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  while (in >> key) {
    if (key == "MemAvailable:") {
      double kb = 0;
      // The value is read as KiB, so 8388608 becomes 8.0.
      if (in >> kb && kb >= 0) return kb * 1024.0 / 1073741824.0;
      return std::nullopt;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return std::nullopt;
}

int default_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return workers_for(n ? std::optional<unsigned>(n) : std::nullopt, available_ram_gb());
}

}  // namespace vexel_svg::batch
