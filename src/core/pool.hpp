#pragma once
// A pool of worker processes for work that must not share a process: each conversion of a
// batch, each reshape of the object editor.
//
// Workers are this same executable, started from /proc/self/exe with the hidden first argument
// WORKER_FLAG. The process entry hands such a process to run_worker_if_requested() before
// anything else, together with the table of named tasks; a worker never reaches the command
// line. A further argument gives the worker its thread budget (core/threads.hpp): the
// processors divided among the pool's workers. Tasks and results travel as length-prefixed JSON texts over two pipes per worker (a
// 4-byte little-endian length, then the UTF-8 text), so a task's own output on standard output
// or standard error can never corrupt the channel.
//
// The parent keeps one management thread per pool. It hands queued tasks to idle workers, reads
// results, and runs completion callbacks, one at a time, on that thread. A worker that dies (a
// crash, a kill from outside, running out of memory) fails only the task it was running, with
// BrokenPool; the other workers go on with theirs, and a fresh process takes the lost one's
// place. The pool breaks only when no worker can be started: then every task that has not
// completed fails with BrokenPool, the other workers are ended, and later submits fail at once.
// Workers ignore SIGINT, so Ctrl+C in a terminal reaches only the parent, which decides. A worker
// ends on SIGTERM, and by itself when its parent goes away (its channel hangs up), in both cases
// only after any files it is placing are in place (core/ending.hpp).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace core {

// The hidden first argument of a worker process.
inline constexpr const char* WORKER_FLAG = "--nimbal-pool-worker";

// A named task: arguments in, result out (both JSON). An exception thrown by a task comes back to
// the parent as TaskError with the exception's rendering.
using TaskFn = std::function<Json(const Json& args)>;
using TaskTable = std::map<std::string, TaskFn>;

// A worker process died under the task (that task alone), or the pool broke because no worker
// could be started (every unfinished task).
class BrokenPool : public RuntimeError {
 public:
  explicit BrokenPool(const std::string& what) : RuntimeError(what) {}
  const char* type_name() const noexcept override { return "BrokenProcessPool"; }
};
// The task was cancelled before it started.
class CancelledError : public Error {
 public:
  explicit CancelledError(const std::string& what = "") : Error(what) {}
  const char* type_name() const noexcept override { return "CancelledError"; }
};
// The task raised an error in the worker. type_name() is the remote error's type, what() its text,
// so render_error() gives the same line as in the worker; kind() is the remote error's kind.
class TaskError : public Error {
 public:
  TaskError(std::string type, const std::string& what, ErrorKind kind = ErrorKind::other)
      : Error(what), type_(std::move(type)), kind_(kind) {}
  const char* type_name() const noexcept override { return type_.c_str(); }
  ErrorKind kind() const noexcept override { return kind_; }

 private:
  std::string type_;
  ErrorKind kind_;
};

// When argv[1] is WORKER_FLAG: runs the worker loop with `tasks` and ends the process (never
// returns). Otherwise returns at once.
void run_worker_if_requested(int argc, char** argv, const TaskTable& tasks);

// The same for executables whose main() is not the program's own (test executables): reads the
// process's arguments from /proc/self/cmdline. Call it while static objects are built.
void run_worker_if_requested(const TaskTable& tasks);

// The worker loop on the given pipe ends; returns the process exit code. After each reply the
// worker hands its free memory back (release_free_memory), while nobody waits for it.
int worker_main(int in_fd, int out_fd, const TaskTable& tasks);

// Hands the allocator's free memory back to the system. A conversion's threads each keep an
// allocation arena; a process that converts one picture after another calls this between them,
// so that it does not grow with them. Costs tens of milliseconds after a large picture.
void release_free_memory();

class Pool;
struct PoolShared;

// The handle of one submitted task. Thread-safe.
class Future : public std::enable_shared_from_this<Future> {
 public:
  enum class State { Pending, Running, Done, Cancelled };
  using Callback = std::function<void(const std::shared_ptr<Future>&)>;

  State state() const;
  bool done() const;  // Done or Cancelled
  // Waits for the outcome; returns the result, or throws TaskError, BrokenPool or CancelledError.
  Json get() const;
  void wait() const;
  // Cancels a task that has not been handed to a worker yet; false when it already started.
  bool cancel();
  const std::string& task() const { return task_; }
  uint64_t id() const { return id_; }

 private:
  friend class Pool;
  Future(uint64_t id, std::string task) : id_(id), task_(std::move(task)) {}
  // Sets the outcome once and runs the callback (outside the lock); false when already settled.
  bool settle(State st, Json result, std::exception_ptr error);

  uint64_t id_;
  std::string task_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  State state_ = State::Pending;
  Json result_;
  std::exception_ptr error_;
  Callback callback_;
  std::weak_ptr<PoolShared> pool_;
  friend struct PoolShared;
};
using FuturePtr = std::shared_ptr<Future>;

struct PoolConfig {
  // The executable to start; empty means /proc/self/exe.
  std::string executable;
  // argv[0] of the workers (shown by ps).
  std::string argv0 = "nimbalvector-worker";
};

class Pool {
 public:
  // Starts `workers` (at least 1) worker processes. Throws BrokenPool when one cannot be started.
  explicit Pool(int workers, PoolConfig cfg = {});
  ~Pool();  // shutdown(true) unless already shut down
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a call of the named task. `on_done` runs on the pool's thread when the task is done,
  // failed or cancelled (at once on the calling thread when the future is already settled, as
  // when the pool is broken). Throws BrokenPool on a broken pool and RuntimeError after shutdown.
  FuturePtr submit(const std::string& task, Json args, Future::Callback on_done = {});

  // No more submits. With `cancel_pending`, tasks not yet started are cancelled. With `wait`,
  // returns once every started (and, unless cancelled, queued) task is done and every worker
  // process has ended; without it returns at once and the pool finishes in the background (the
  // destructor then waits).
  void shutdown(bool wait = true, bool cancel_pending = false);

  // Ends the pool at once: no more submits, queued tasks are cancelled, every worker is asked to
  // end (SIGTERM) and running tasks settle as cancelled without a result. A worker that is
  // placing files ends once they are placed. Returns when every worker process has ended.
  void terminate();

  // True once no worker could be started; a worker that died and was replaced does not count.
  bool broken() const;
  int size() const;
  // Process ids of the workers (for diagnostics and tests).
  std::vector<int> pids() const;

 private:
  std::shared_ptr<PoolShared> s_;
  std::thread thread_;
};

// Takes futures in the order in which they complete. Feed it through the futures' callbacks
// (watch() does that); next() blocks until one completes.
class CompletionQueue {
 public:
  Future::Callback callback();
  // Waits for the next completed future; nullptr once `expected` futures have been returned.
  FuturePtr next();
  // The same, waiting no longer than `timeout`: nullptr also when none completed in that time
  // (exhausted() tells the two apart).
  FuturePtr next_for(std::chrono::milliseconds timeout);
  bool exhausted();
  void expect(size_t n) { expected_ += n; }

 private:
  FuturePtr take();  // with mu_ held
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FuturePtr> ready_;
  size_t expected_ = 0, returned_ = 0;
};

}  // namespace core
