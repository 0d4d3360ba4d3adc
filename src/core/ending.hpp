#pragma once
// Ending a process without cutting a write in half.
//
// A worker of a pool is told to end (SIGTERM from its pool, or its pool's parent gone) while it
// may be placing the files of a finished conversion; a program interrupted a second time may be
// placing them too. Placing a set moves the old files aside before the new ones go in, so an end
// in the middle would leave targets missing. Code that places files holds a FinishFirst; an end
// asked for meanwhile comes when the last one is gone.
namespace core {

// While one lives (on any thread), end_process_soon() waits for it.
class FinishFirst {
 public:
  FinishFirst();
  ~FinishFirst();
  FinishFirst(const FinishFirst&) = delete;
  FinishFirst& operator=(const FinishFirst&) = delete;
};

// Ends the process with `code` (without running exit handlers) now, or, while a FinishFirst
// lives, as soon as the last one is gone. Safe to call from a signal handler.
void end_process_soon(int code);

// Makes SIGTERM call end_process_soon(128 + SIGTERM): the end of a worker process that its pool
// asked to stop.
void end_on_sigterm();

}  // namespace core
