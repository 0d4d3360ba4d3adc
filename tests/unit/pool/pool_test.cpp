#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "core/pool.hpp"

using namespace core;

namespace {

// A worker process on a pair of pipes that the test drives itself, frame by
// frame.
struct ForkedWorker {
  pid_t child = -1;
  int to = -1;   // the requests' end
  int from = -1; // the replies' end
};

ForkedWorker fork_worker(const TaskTable &tasks) {
  int req[2], res[2];
  EXPECT_EQ(::pipe(req), 0);
  EXPECT_EQ(::pipe(res), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(req[1]);
    ::close(res[0]);
    ::_exit(worker_main(req[0], res[1], tasks));
  }
  ::close(req[0]);
  ::close(res[1]);
  return {child, req[1], res[0]};
}

// One request as the pool frames it: the body's length in four little-endian
// bytes, then it.
void send_request(int fd, const std::string &body) {
  const uint32_t n = uint32_t(body.size());
  const unsigned char len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                                uint8_t(n >> 24)};
  ASSERT_EQ(::write(fd, len, 4), 4);
  ASSERT_EQ(::write(fd, body.data(), n), ssize_t(n));
}

} // namespace

TEST(Pool, ResultsComeBackInTheirFuturesAndCallbacksRunOnThePoolThread) {
  Pool pool(3);
  std::atomic<int> called{0};
  std::atomic<bool> on_main{false};
  const auto main_id = std::this_thread::get_id();
  std::vector<FuturePtr> fs;
  for (int i = 0; i < 12; ++i) {
    Json args = {
        {"i", i}, {"text", "ünï \"q\"\n"}, {"list", {1.5, true, nullptr}}};
    fs.push_back(pool.submit("echo", args, [&](const FuturePtr &) {
      ++called;
      if (std::this_thread::get_id() == main_id)
        on_main = true;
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

TEST(Pool, TaskErrorsRenderAsInTheWorkerAndKeepTheirKind) {
  Pool pool(2);
  struct Case {
    std::string task;
    Json args;
    std::string rendered;
    ErrorKind kind;
  } cases[] = {
      {"fail", "MemoryError", "ValueError: MemoryError", ErrorKind::other},
      {"oom", nullptr, "MemoryError", ErrorKind::out_of_memory},
      {"no_picture", "a.png", "UnidentifiedImageError: cannot identify image file 'a.png'",
       ErrorKind::not_a_picture},
      {"missing", nullptr, "KeyError: no task named 'missing'", ErrorKind::other},
  };
  for (auto &c : cases) {
    auto f = pool.submit(c.task, c.args);
    try {
      f->get();
      ADD_FAILURE() << c.task << " did not fail";
    } catch (const TaskError &e) {
      EXPECT_EQ(render_error(e), c.rendered);
      EXPECT_EQ(error_kind(e), c.kind) << c.task;
    }
  }
  EXPECT_FALSE(pool.broken());
  EXPECT_EQ(pool.submit("echo", 7)->get(),
            7); // the pool still works after task errors
}

// How a worker is lost: by its own crash, or killed from outside (as the system does to a
// process that takes too much memory). Either way only its task fails; the others finish, the
// queue goes on, and a fresh process stands in for the lost one.
TEST(Pool, ALostWorkerFailsOnlyItsTaskAndIsReplaced) {
  for (const bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "crash" : "kill -9");
    Pool pool(3);
    const auto before = pool.pids();
    ASSERT_EQ(before.size(), 3u);
    auto a = pool.submit("sleep", 1500);
    auto b = pool.submit("sleep", 1500);
    auto doomed = pool.submit(crash ? "crash" : "sleep", crash ? Json(nullptr) : Json(60000));
    std::vector<FuturePtr> queued;
    for (int i = 0; i < 4; ++i)
      queued.push_back(pool.submit("echo", i));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!crash)
      ::kill(before[2], SIGKILL); // the third worker took the third task
    try {
      doomed->get();
      ADD_FAILURE() << "the lost task came back";
    } catch (const BrokenPool &e) {
      EXPECT_EQ(std::string(e.what()).rfind("a worker process ended unexpectedly (signal ", 0), 0u)
          << e.what();
    }
    EXPECT_GT(a->get().get<int>(), 0);
    EXPECT_GT(b->get().get<int>(), 0);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(queued[size_t(i)]->get(), i);
    EXPECT_FALSE(pool.broken());
    const auto after = pool.pids();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_GT(after[2], 0);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(::waitpid(before[2], nullptr, WNOHANG), -1); // the lost one is reaped
    EXPECT_EQ(pool.submit("echo", 9)->get(), 9);
    pool.shutdown(true);
    for (int pid : pool.pids())
      EXPECT_EQ(pid, -1); // every worker reaped
  }
}

// When the lost worker cannot be replaced (here its executable is gone), the pool breaks: every
// unfinished task fails and later submits fail at once.
TEST(Pool, APoolThatCannotReplaceALostWorkerBreaks) {
  namespace fs = std::filesystem;
  const fs::path exe = fs::temp_directory_path() /
                       ("pool_exe_" + std::to_string(::getpid()));
  fs::remove(exe);
  std::error_code ec;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), exe, ec);
  if (ec)
    fs::copy_file("/proc/self/exe", exe);
  PoolConfig cfg;
  cfg.executable = exe.string();
  Pool pool(2, cfg);
  auto slow = pool.submit("sleep", 3000);
  auto other = pool.submit("sleep", 3000);
  std::vector<FuturePtr> queued;
  for (int i = 0; i < 3; ++i)
    queued.push_back(pool.submit("echo", i));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fs::remove(exe);
  ::kill(pool.pids()[0], SIGKILL);
  EXPECT_THROW(slow->get(), BrokenPool);
  EXPECT_THROW(other->get(), BrokenPool);
  for (auto &f : queued)
    EXPECT_THROW(f->get(), BrokenPool);
  EXPECT_TRUE(pool.broken());
  EXPECT_THROW(pool.submit("echo", 1), BrokenPool);
  pool.shutdown(true);
  for (int pid : pool.pids())
    EXPECT_EQ(pid, -1);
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
  auto waiting = pool.submit("echo", 1, [&](const FuturePtr &f) {
    if (f->state() == Future::State::Cancelled)
      ++cancelled_callbacks;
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
    for (int i = 0; i < 4; ++i)
      fs.push_back(pool.submit("sleep", 50));
    pool.shutdown(true);
    for (auto &f : fs)
      EXPECT_EQ(f->state(), Future::State::Done);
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
    pool.shutdown(false); // returns at once; the task still completes
    EXPECT_NO_THROW(f->get());
  }
}

TEST(Pool, CompletionQueueYieldsFuturesInCompletionOrder) {
  Pool pool(3);
  // Every worker answers once first: a worker process that is slow to start (a
  // loaded machine, a sanitizer build) would otherwise finish its short task
  // after a longer one.
  {
    std::vector<FuturePtr> warm;
    for (int i = 0; i < 3; ++i)
      warm.push_back(pool.submit("sleep", 200));
    for (auto &f : warm)
      f->get();
  }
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
  for (int i = 0; i < 3; ++i)
    fs.push_back(pool.submit("sleep", 300));
  std::set<int> pids;
  for (auto &f : fs)
    pids.insert(f->get().get<int>());
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(pids.count(int(::getpid())), 0u);
}

TEST(Pool, TerminateEndsEveryWorkerButOneThatIsPlacingFilesFinishesFirst) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("pool_terminate_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Pool pool(2);
  auto tracing = pool.submit("sleep", 60000);
  auto placing = pool.submit("place", dir.string());
  auto queued = pool.submit("echo", 1);
  while (!fs::exists(dir / "started"))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto pids = pool.pids();
  pool.terminate();
  EXPECT_TRUE(fs::exists(dir / "done"));
  for (const auto &f : {tracing, placing, queued}) {
    EXPECT_EQ(f->state(), Future::State::Cancelled);
    EXPECT_THROW(f->get(), CancelledError);
  }
  for (int pid : pids)
    EXPECT_NE(::kill(pid, 0), 0) << pid << " is still there";
  EXPECT_THROW(pool.submit("echo", 1), RuntimeError);
  fs::remove_all(dir);
}

TEST(Pool, AWorkerWhoseParentIsGoneEndsItself) {
  // The parent's end of the channel closing is what a worker sees when its
  // parent dies.
  const ForkedWorker w =
      fork_worker({{"sleep", [](const Json &) {
                      std::this_thread::sleep_for(std::chrono::hours(1));
                      return Json(nullptr);
                    }}});
  const pid_t child = w.child;
  send_request(w.to, R"({"id":1,"task":"sleep","args":null})");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::close(w.to); // the task is still running
  // Generous: the worker ends at once; a worker that traced on alone would
  // sleep for an hour.
  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 3000 && got == 0; ++i) {
    got = ::waitpid(child, &status, WNOHANG);
    if (got == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (got == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_EQ(got, child)
      << "the worker went on after its parent's end of the channel closed";
  EXPECT_TRUE(WIFEXITED(status));
  ::close(w.from);
}

TEST(Pool, AWorkerAnswersEachRequestInTurnAfterHandingBackItsFreeMemory) {
  // The worker releases the memory a task left behind after each reply; the
  // next request on the same channel must still be answered, with its own id,
  // and the arenas of the task's threads must still serve the next task.
  const ForkedWorker w =
      fork_worker({{"churn", [](const Json &a) {
                      // Large blocks freed on other threads: arenas that
                      // keep free memory for the release to hand back.
                      long sum = 0;
                      std::vector<std::thread> ts;
                      std::vector<long> part(4, 0);
                      for (int t = 0; t < 4; ++t)
                        ts.emplace_back([&, t] {
                          std::vector<char> big(size_t(8) << 20, char(t + 1));
                          part[size_t(t)] = big[big.size() / 2];
                        });
                      for (auto &t : ts)
                        t.join();
                      for (long p : part)
                        sum += p;
                      return Json(a.get<int>() * 100 + int(sum));
                    }}});
  const pid_t child = w.child;
  auto send = [&](int id) {
    send_request(w.to, R"({"id":)" + std::to_string(id) +
                           R"(,"task":"churn","args":)" + std::to_string(id) +
                           "}");
  };
  auto receive = [&]() -> Json {
    unsigned char len[4];
    size_t got = 0;
    while (got < 4) {
      const ssize_t r = ::read(w.from, len + got, 4 - got);
      if (r <= 0)
        return Json(nullptr);
      got += size_t(r);
    }
    const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 |
                       uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
    std::string body(n, '\0');
    got = 0;
    while (got < n) {
      const ssize_t r = ::read(w.from, body.data() + got, n - got);
      if (r <= 0)
        return Json(nullptr);
      got += size_t(r);
    }
    return Json::parse(body);
  };
  for (int id = 1; id <= 3; ++id) {
    send(id);
    const Json reply = receive();
    ASSERT_TRUE(reply.is_object()) << "no answer to request " << id;
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["result"], id * 100 + 10);
  }
  ::close(w.to); // the parent is done: the worker ends normally
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(w.from);
}
