#include "core/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stop.hpp"

namespace core {
namespace {

std::atomic<int> budget{0};  // 0: processors()
// Set on the threads of a running parallel_for: a loop inside it runs plainly, so that nested
// loops never multiply the threads.
thread_local bool inside = false;
// Set by LendIdleThreads: a loop inside another may still take idle threads.
thread_local bool lend = false;
// Threads of the process running the calls of some parallel_for, each counted from before it
// starts until it leaves the loop's work (a helper: until it is back among the idle ones), so
// that a lending loop sees the threads of an outer loop that has run out of items as idle.
std::atomic<int> busy{0};

// Up to `want` more threads, as many as the budget leaves idle; they are counted as busy.
int take_idle(int want) {
  int now = busy.load(std::memory_order_relaxed);
  for (;;) {
    const int k = std::min(want, thread_budget() - now);
    if (k <= 0) return 0;
    if (busy.compare_exchange_weak(now, now + k, std::memory_order_relaxed)) return k;
  }
}

// One running parallel_for as its helpers see it. It lives on the caller's stack: the caller
// leaves only once no helper is inside it (`active` back at 0, under the crew's lock).
struct Loop {
  // Runs indices until none is left; on a helper, not counted in `busy` here.
  void (*work)(void* context, bool counted) = nullptr;
  void* context = nullptr;
  int active = 0;  // helpers that entered the loop and have not left it
  bool ending = false;
  std::condition_variable left;  // the last helper has left an ending loop
};

struct Helper {
  Loop* loop = nullptr;  // the loop the helper is handed and has not yet entered
  std::condition_variable wake;
};

// The helper threads of the process, started on demand and kept waiting for loops, so that a
// loop costs a wake-up rather than a thread's start. Never destroyed: the threads wait on it
// until the process ends (they hold nothing that keeps it from exiting), and after fork() the
// child, whose only thread is the one that forked, leaves the parent's crew behind and starts
// its own.
class Crew {
 public:
  // Hands `loop` to up to `want` helpers: idle ones first, then new threads while the crew is
  // smaller than `most`. Returns how many it handed the loop to (they are in `handed`).
  int hand(Loop& loop, int want, int most, std::vector<Helper*>& handed) {
    std::unique_lock<std::mutex> lk(mu_);
    while (static_cast<int>(handed.size()) < want && !idle_.empty()) {
      Helper* h = idle_.back();
      idle_.pop_back();
      h->loop = &loop;
      handed.push_back(h);
    }
    while (static_cast<int>(handed.size()) < want && static_cast<int>(all_.size()) < most) {
      Helper* h = start(&loop);
      if (!h) break;
      handed.push_back(h);
    }
    lk.unlock();
    // A helper taken back before it wakes finds no loop and waits on.
    for (Helper* h : handed) h->wake.notify_one();
    return static_cast<int>(handed.size());
  }

  // Ends `loop` for its helpers: those not yet awake are taken back (returned as the count of
  // their unused places), and the call returns once every helper inside has left.
  int finish(Loop& loop, const std::vector<Helper*>& handed) {
    std::unique_lock<std::mutex> lk(mu_);
    int unused = 0;
    for (Helper* h : handed)
      if (h->loop == &loop) {
        h->loop = nullptr;
        idle_.push_back(h);
        ++unused;
      }
    loop.ending = true;
    loop.left.wait(lk, [&] { return loop.active == 0; });
    return unused;
  }

 private:
  // A new helper already handed `loop`; nullptr when no thread can be started. Nothing after
  // the start can fail: once running, the helper may enter the loop.
  Helper* start(Loop* loop) {
    Helper* h = nullptr;
    try {
      all_.reserve(all_.size() + 1);
      idle_.reserve(all_.size() + 1);  // every helper fits among the idle ones without a new block
      h = new Helper;
    } catch (...) {
      return nullptr;
    }
    h->loop = loop;
    // The helper takes no signal meant for the process: it starts with every signal blocked,
    // whatever the mask of the thread that happens to start it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool ok = true;
    try {
      std::thread([this, h] { serve(h); }).detach();
    } catch (...) {
      ok = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!ok) {
      delete h;
      return nullptr;
    }
    all_.push_back(h);
    return h;
  }

  [[noreturn]] void serve(Helper* h) {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      h->wake.wait(lk, [h] { return h->loop != nullptr; });
      Loop* loop = h->loop;
      h->loop = nullptr;  // inside now: the caller can no longer take it back
      ++loop->active;
      lk.unlock();
      loop->work(loop->context, false);
      lk.lock();
      idle_.push_back(h);
      busy.fetch_sub(1, std::memory_order_relaxed);  // idle again, and among the idle ones
      if (--loop->active == 0 && loop->ending) loop->left.notify_one();
    }
  }

  std::mutex mu_;
  std::vector<Helper*> all_;   // every helper started
  std::vector<Helper*> idle_;  // those waiting for a loop, the last to finish at the back
};

std::atomic<Crew*> crew_now{nullptr};

void forget_crew_after_fork() {
  // The parent's helpers do not exist in the child, and its lock may have been held by one.
  crew_now.store(nullptr, std::memory_order_relaxed);
  busy.store(0, std::memory_order_relaxed);
}

Crew& crew() {
  Crew* c = crew_now.load(std::memory_order_acquire);
  if (c) return *c;
  static const bool registered = [] { return pthread_atfork(nullptr, nullptr, forget_crew_after_fork) == 0; }();
  (void)registered;
  Crew* fresh = new Crew;
  if (crew_now.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *c;
}

}  // namespace

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int thread_budget() {
  const int b = budget.load(std::memory_order_relaxed);
  return b >= 1 ? b : processors();
}

void set_thread_budget(int n) { budget.store(n >= 1 ? n : 0, std::memory_order_relaxed); }

LendIdleThreads::LendIdleThreads() : was_(lend) { lend = true; }
LendIdleThreads::~LendIdleThreads() { lend = was_; }

void parallel_for(int n, const std::function<void(int)>& f) {
  if (n <= 0) return;
  // A loop inside another counts only the threads it adds: its caller is counted already.
  const bool nested = inside;
  const int budget_now = thread_budget();
  int threads = 1;
  if (!nested) {
    threads = std::min(n, budget_now);
    if (threads > 1) busy.fetch_add(threads, std::memory_order_relaxed);
  } else if (lend && n > 1) {
    threads = 1 + take_idle(std::min(n, budget_now) - 1);
  }
  if (threads <= 1) {
    // Loops inside the calls of a lending loop run plainly, also on the caller's thread.
    const bool was_lending = lend;
    if (nested) lend = false;
    try {
      for (int i = 0; i < n; ++i) f(i);
    } catch (...) {
      lend = was_lending;
      throw;
    }
    lend = was_lending;
    return;
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  int first_bad = n;
  std::exception_ptr error;
  const std::atomic<bool>* stop = stop_request();
  const auto work = [&](bool counted) {
    const StopScope scope(stop);  // a stop asked of the caller reaches every call
    struct Leave {
      bool was, was_lending, counted;
      ~Leave() {
        inside = was;
        lend = was_lending;
        if (counted) busy.fetch_sub(1, std::memory_order_relaxed);
      }
    } leave{inside, lend, counted};
    inside = true;
    lend = false;  // loops inside the calls run plainly unless a call lends again
    for (;;) {
      if (failed.load(std::memory_order_acquire)) return;
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      try {
        f(i);
      } catch (...) {
        std::lock_guard<std::mutex> lk(mu);
        if (i < first_bad) first_bad = i, error = std::current_exception();
        failed.store(true, std::memory_order_release);
      }
    }
  };
  Loop loop;
  loop.context = const_cast<void*>(static_cast<const void*>(&work));
  loop.work = [](void* context, bool counted) { (*static_cast<decltype(work)*>(context))(counted); };
  // The crew grows to the budget's helpers: with them and the caller a loop has its threads. A
  // lending loop may need one more: the caller of the outer loop, once out of items, waits for
  // that loop's end without working, and its place is counted as idle.
  const int most = nested ? budget_now : budget_now - 1;
  Crew* helpers = nullptr;
  std::vector<Helper*> handed;
  int unused = threads - 1;
  try {
    helpers = &crew();
    handed.reserve(static_cast<size_t>(threads) - 1);
    unused -= helpers->hand(loop, threads - 1, most, handed);
  } catch (...) {
    // No helper: this thread does the work alone.
  }
  work(!nested);
  if (helpers) unused += helpers->finish(loop, handed);
  if (unused > 0) busy.fetch_sub(unused, std::memory_order_relaxed);
  if (error) std::rethrow_exception(error);
}

void parallel_ranges(std::size_t n, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& f) {
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t most = n / grain;  // ranges of at least `grain` items
  const std::size_t want = inside && !lend ? 1 : 4 * static_cast<std::size_t>(thread_budget());
  const std::size_t parts = std::max<std::size_t>(1, std::min(most, want));
  if (parts == 1) {
    f(0, n);
    return;
  }
  parallel_for(static_cast<int>(parts), [&](int i) {
    f(n * static_cast<std::size_t>(i) / parts, n * (static_cast<std::size_t>(i) + 1) / parts);
  });
}

int row_band_count(int h, long long cells, long long band_cells) {
  return std::max(1, static_cast<int>(std::min<long long>(h, cells / std::max(1LL, band_cells))));
}

int row_band_start(int h, int bands, int b) {
  return static_cast<int>(static_cast<long long>(h) * b / bands);
}

void parallel_rows(int h, long long cells, long long band_cells, const std::function<void(int, int)>& f) {
  const int bands = row_band_count(h, cells, band_cells);
  if (bands <= 1) {
    f(0, h);
    return;
  }
  parallel_for(bands, [&](int b) { f(row_band_start(h, bands, b), row_band_start(h, bands, b + 1)); });
}

}  // namespace core
