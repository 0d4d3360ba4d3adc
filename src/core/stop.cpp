/*
 * Holds one flag pointer per thread, which scopes swap in and put back, so scopes on a thread must
 * end in reverse order.
 */
#include "core/stop.hpp"

namespace core {
namespace {
thread_local const std::atomic<bool>* current = nullptr;
}

StopScope::StopScope(const std::atomic<bool>* flag) : previous_(current) { current = flag; }

StopScope::~StopScope() { current = previous_; }

const std::atomic<bool>* stop_request() { return current; }

void stop_point() {
  if (current && current->load(std::memory_order_relaxed)) throw Stopped{};
}

}  // namespace core
