#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "core/pool.hpp"

using namespace core;

TEST(Pool, ResultsComeBackInTheirFuturesAndCallbacksRunOnThePoolThread) {
  Pool pool(3);
  std::atomic<int> called{0};
  std::atomic<bool> on_main{false};
  const auto main_id = std::this_thread::get_id();
  std::vector<FuturePtr> fs;
  for (int i = 0; i < 12; ++i) {
    Json args = {{"i", i}, {"text", "ünï \"q\"\n"}, {"list", {1.5, true, nullptr}}};
    fs.push_back(pool.submit("echo", args, [&](const FuturePtr&) {
      ++called;
      if (std::this_thread::get_id() == main_id) on_main = true;
    }));
  }
  for (int i = 0; i < 12; ++i) {
    Json r = fs[size_t(i)]->get();
    EXPECT_EQ(r["i"], i);
    EXPECT_EQ(r["text"], "ünï \"q\"\n");
    EXPECT_EQ(r["list"], Json({1.5, true, nullptr}));
  }
  pool.shutdown(true);
  EXPECT_EQ(called, 12);
  EXPECT_FALSE(on_main);
}

TEST(Pool, TaskErrorsRenderAsInTheWorker) {
  Pool pool(2);
  struct Case {
    std::string task;
    Json args;
    std::string rendered;
  } cases[] = {
      {"fail", "boom", "ValueError: boom"},
      {"oom", nullptr, "MemoryError"},
      {"missing", nullptr, "KeyError: no task named 'missing'"},
  };
  for (auto& c : cases) {
    auto f = pool.submit(c.task, c.args);
    try {
      f->get();
      ADD_FAILURE() << c.task << " did not fail";
    } catch (const TaskError& e) {
      EXPECT_EQ(render_error(e), c.rendered);
    }
  }
  EXPECT_FALSE(pool.broken());
  EXPECT_EQ(pool.submit("echo", 7)->get(), 7);  // the pool still works after task errors
}

TEST(Pool, AWorkerThatDiesBreaksThePoolAndFailsEveryUnfinishedTask) {
  Pool pool(2);
  auto slow = pool.submit("sleep", 2000);
  auto crash = pool.submit("crash", nullptr);
  std::vector<FuturePtr> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(pool.submit("echo", i));
  EXPECT_THROW(crash->get(), BrokenPool);
  EXPECT_THROW(slow->get(), BrokenPool);
  for (auto& f : queued) EXPECT_THROW(f->get(), BrokenPool);
  EXPECT_TRUE(pool.broken());
  EXPECT_THROW(pool.submit("echo", 1), BrokenPool);
}

TEST(Pool, KilledFromOutsideBreaksThePool) {
  Pool pool(2);
  auto a = pool.submit("sleep", 3000);
  auto b = pool.submit("sleep", 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto pids = pool.pids();
  ASSERT_EQ(pids.size(), 2u);
  ::kill(pids[0], SIGKILL);
  EXPECT_THROW(a->get(), BrokenPool);
  EXPECT_THROW(b->get(), BrokenPool);
  pool.shutdown(true);
  for (int pid : pool.pids()) EXPECT_EQ(pid, -1);  // every worker reaped
}

TEST(Pool, WorkersIgnoreSigint) {
  Pool pool(1);
  auto f = pool.submit("sleep", 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pool.pids()[0], SIGINT);
  EXPECT_NO_THROW(f->get());
  EXPECT_FALSE(pool.broken());
}

TEST(Pool, CancelDropsOnlyTasksThatHaveNotStarted) {
  Pool pool(1);
  auto running = pool.submit("sleep", 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::atomic<int> cancelled_callbacks{0};
  auto waiting = pool.submit("echo", 1, [&](const FuturePtr& f) {
    if (f->state() == Future::State::Cancelled) ++cancelled_callbacks;
  });
  auto after = pool.submit("echo", 2);
  EXPECT_FALSE(running->cancel());
  EXPECT_TRUE(waiting->cancel());
  EXPECT_FALSE(waiting->cancel());
  EXPECT_EQ(waiting->state(), Future::State::Cancelled);
  EXPECT_THROW(waiting->get(), CancelledError);
  EXPECT_EQ(cancelled_callbacks, 1);
  EXPECT_EQ(after->get(), 2);
  EXPECT_NO_THROW(running->get());
}

TEST(Pool, ShutdownWaitsForQueuedTasksOrCancelsThem) {
  {
    Pool pool(1);
    std::vector<FuturePtr> fs;
    for (int i = 0; i < 4; ++i) fs.push_back(pool.submit("sleep", 50));
    pool.shutdown(true);
    for (auto& f : fs) EXPECT_EQ(f->state(), Future::State::Done);
    EXPECT_THROW(pool.submit("echo", 1), RuntimeError);
  }
  {
    Pool pool(1);
    auto first = pool.submit("sleep", 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto second = pool.submit("sleep", 300);
    pool.shutdown(true, /*cancel_pending=*/true);
    EXPECT_EQ(first->state(), Future::State::Done);
    EXPECT_EQ(second->state(), Future::State::Cancelled);
  }
  {
    Pool pool(2);
    auto f = pool.submit("sleep", 300);
    pool.shutdown(false);  // returns at once; the task still completes
    EXPECT_NO_THROW(f->get());
  }
}

TEST(Pool, CompletionQueueYieldsFuturesInCompletionOrder) {
  Pool pool(3);
  CompletionQueue q;
  auto slow = pool.submit("sleep", 1200, q.callback());
  auto fast = pool.submit("sleep", 10, q.callback());
  auto mid = pool.submit("sleep", 400, q.callback());
  q.expect(3);
  EXPECT_EQ(q.next(), fast);
  EXPECT_EQ(q.next(), mid);
  EXPECT_EQ(q.next(), slow);
  EXPECT_EQ(q.next(), nullptr);
}

TEST(Pool, TasksSpreadOverSeparateProcesses) {
  Pool pool(3);
  std::vector<FuturePtr> fs;
  for (int i = 0; i < 3; ++i) fs.push_back(pool.submit("sleep", 300));
  std::set<int> pids;
  for (auto& f : fs) pids.insert(f->get().get<int>());
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(pids.count(int(::getpid())), 0u);
}
