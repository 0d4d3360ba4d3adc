#pragma once
// Stopping long work on the thread that does it: the owner of the work marks a stop flag as the
// one that counts for the thread (StopScope), and the work calls stop_point() between its steps.
// Work that never calls stop_point() simply runs to its end.
#include <atomic>

namespace core {

// Thrown by stop_point(). Not a std::exception: no handler of ordinary errors turns a stop into
// a failed result; it passes up to the owner of the work.
struct Stopped {};

// While alive, `flag` (none: no stop) is the stop request that stop_point() reads on this thread.
// Scopes nest; the previous request counts again when a scope ends.
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>* flag);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Throws Stopped when this thread's stop request is set; one load otherwise.
void stop_point();

// The stop request that counts on this thread (nullptr: none), for work handed to other
// threads on its behalf (parallel_for runs its calls under the caller's request).
const std::atomic<bool>* stop_request();

}  // namespace core
