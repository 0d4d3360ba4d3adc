// The flag that stops a batch.
#include "vexel_svg/batch/batch.hpp"

namespace vexel_svg::batch {

void StopEvent::set() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    flag_ = true;
  }
  cv_.notify_all();
}

bool StopEvent::wait_for(double seconds) const {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return flag_.load(); });
  return flag_.load();
}

}  // namespace vexel_svg::batch
