#include "core/pool.hpp"
#include "core/threads.hpp"

#include "core/ending.hpp"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <new>

extern char** environ;

namespace core {

namespace {

// Reads exactly n bytes; false on end of file or error.
bool read_all(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool write_all(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

std::string frame(const Json& j) {
  std::string body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  uint32_t n = uint32_t(body.size());
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((n >> (8 * i)) & 0xff);
  return out + body;
}

bool send_message(int fd, const Json& j) {
  std::string f = frame(j);
  return write_all(fd, f.data(), f.size());
}

// Splits a rendered error "Type: text" into its type and text.
std::pair<std::string, std::string> split_rendered(const std::string& r) {
  auto p = r.find(": ");
  if (p == std::string::npos) return {r, ""};
  return {r.substr(0, p), r.substr(p + 2)};
}

int move_high(int fd) {
  int hi = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return hi;
}

}  // namespace

// ---------------------------------------------------------------- worker side

int worker_main(int in_fd, int out_fd, const TaskTable& tasks) {
  // The worker starts with SIGINT blocked (see the spawn); an interrupt that arrived while it
  // was starting is pending, and ignoring it discards it before it is unblocked.
  ::signal(SIGINT, SIG_IGN);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  end_on_sigterm();
  // A worker whose parent died (or ended without a word) must not trace on alone: the channel
  // hangs up when the parent's end of it closes, busy or not.
  std::thread([in_fd] {
    pollfd p{in_fd, 0, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    end_process_soon(0);
  }).detach();
  for (;;) {
    unsigned char len[4];
    if (!read_all(in_fd, len, 4)) return 0;  // the parent closed the channel: done
    uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 |
                 uint32_t(len[3]) << 24;
    std::string body(n, '\0');
    if (!read_all(in_fd, body.data(), n)) return 0;
    Json reply;
    try {
      Json req = Json::parse(body);
      reply["id"] = req.at("id");
      auto it = tasks.find(req.at("task").get<std::string>());
      if (it == tasks.end())
        throw KeyError("no task named " + quoted_text(req.at("task").get<std::string>()));
      Json result = it->second(req.at("args"));
      reply["ok"] = true;
      reply["result"] = std::move(result);
    } catch (const Error& e) {
      reply["ok"] = false;
      reply["type"] = e.type_name();
      reply["text"] = e.what();
      reply["kind"] = kind_name(e.kind());
    } catch (const std::exception& e) {
      auto [type, text] = split_rendered(render_error(e));
      reply["ok"] = false;
      reply["type"] = type;
      reply["text"] = text;
      reply["kind"] = kind_name(error_kind(e));
    } catch (...) {
      reply["ok"] = false;
      reply["type"] = "Exception";
      reply["text"] = "";
    }
    if (!send_message(out_fd, reply)) return 1;
    // The parent has its answer; the time until the next request is the worker's own.
    release_free_memory();
  }
}

void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void run_worker_if_requested(int argc, char** argv, const TaskTable& tasks) {
  if (argc < 4 || std::strcmp(argv[1], WORKER_FLAG) != 0) return;
  int in_fd = std::atoi(argv[2]), out_fd = std::atoi(argv[3]);
  if (argc >= 5) set_thread_budget(std::atoi(argv[4]));
  ::_exit(worker_main(in_fd, out_fd, tasks));
}

void run_worker_if_requested(const TaskTable& tasks) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::vector<char*> argv;
  for (std::string w; std::getline(in, w, '\0');) words.push_back(w);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  run_worker_if_requested(int(words.size()), argv.data(), tasks);
}

// ---------------------------------------------------------------- futures

Future::State Future::state() const {
  std::lock_guard<std::mutex> lk(mu_);
  return state_;
}

bool Future::done() const {
  auto s = state();
  return s == State::Done || s == State::Cancelled;
}

void Future::wait() const {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return state_ == State::Done || state_ == State::Cancelled; });
}

Json Future::get() const {
  wait();
  std::lock_guard<std::mutex> lk(mu_);
  if (state_ == State::Cancelled) throw CancelledError();
  if (error_) std::rethrow_exception(error_);
  return result_;
}

bool Future::settle(State st, Json result, std::exception_ptr error) {
  Callback cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (state_ == State::Done || state_ == State::Cancelled) return false;
    state_ = st;
    result_ = std::move(result);
    error_ = std::move(error);
    cb = callback_;
  }
  cv_.notify_all();
  if (cb) cb(shared_from_this());
  return true;
}

// ---------------------------------------------------------------- the pool

struct PoolShared {
  struct Worker {
    pid_t pid = -1;
    int to_fd = -1, from_fd = -1;
    FuturePtr current;
    std::string inbuf;
    bool dead = false;  // its channel failed: nothing more is handed to it
  };

  std::mutex mu;
  std::deque<FuturePtr> queue;
  std::vector<Worker> workers;
  bool shutting_down = false, cancel_on_shutdown = false, broken = false, finished = false;
  bool terminating = false;
  int wake[2] = {-1, -1};
  uint64_t next_id = 1;
  // What a worker is started with (the replacement of a lost one too).
  std::string exe, argv0, threads;

  // Starts one worker process; the error text when it cannot be started.
  std::string spawn(Worker& w);
  // A worker is gone: its task fails alone, and a fresh process takes its place while there is
  // work for it. Only when none can be started does the pool break.
  void lose(Worker& w, const std::string& why, std::vector<std::pair<FuturePtr, std::exception_ptr>>& out);

  void poke() {
    char c = 1;
    [[maybe_unused]] ssize_t r = ::write(wake[1], &c, 1);
  }

  // Cancels a future that is still queued. Returns true when it was.
  bool cancel(const FuturePtr& f) {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (f->state() != Future::State::Pending) return false;
      for (auto it = queue.begin(); it != queue.end(); ++it)
        if (*it == f) {
          queue.erase(it);
          break;
        }
    }
    return f->settle(Future::State::Cancelled, nullptr, nullptr);
  }

  // The pool breaks: every unfinished future fails, every worker is ended.
  void break_pool(const std::string& why, std::vector<std::pair<FuturePtr, std::exception_ptr>>& out) {
    broken = true;
    auto err = std::make_exception_ptr(BrokenPool(why));
    for (auto& w : workers) {
      if (w.current) out.push_back({w.current, err});
      w.current.reset();
      if (w.pid > 0) ::kill(w.pid, SIGKILL);
    }
    for (auto& f : queue) out.push_back({f, err});
    queue.clear();
  }

  void run();
};

void PoolShared::run() {
  std::vector<std::pair<FuturePtr, std::exception_ptr>> failed;
  std::vector<std::pair<FuturePtr, Json>> completed;
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (terminating) {
        // Every worker is told to end; closing its channel as well ends one that is between
        // tasks at its next read. Nothing more is read from them.
        for (auto& w : workers) {
          if (w.current) failed.push_back({w.current, nullptr});
          w.current.reset();
          if (w.pid > 0) ::kill(w.pid, SIGTERM);
          if (w.to_fd >= 0) ::close(w.to_fd);
          w.to_fd = -1;
        }
        for (auto& f : queue) failed.push_back({f, nullptr});
        queue.clear();
        break;
      }
      if (!broken) {
        if (shutting_down && cancel_on_shutdown) {
          for (auto& f : queue) failed.push_back({f, nullptr});  // cancelled below
          queue.clear();
        }
        // Hand queued tasks to idle workers.
        for (auto& w : workers) {
          while (!w.dead && w.pid > 0 && !w.current && !queue.empty()) {
            FuturePtr f = queue.front();
            queue.pop_front();
            {
              std::lock_guard<std::mutex> fl(f->mu_);
              if (f->state_ != Future::State::Pending) continue;
              f->state_ = Future::State::Running;
            }
            w.current = f;
            Json req;
            req["id"] = f->id_;
            req["task"] = f->task_;
            req["args"] = std::move(f->result_);  // the arguments wait in result_ until sent
            f->result_ = nullptr;
            if (!send_message(w.to_fd, req)) {
              // The worker is gone before it took the task: the task waits for another worker,
              // and the hang-up of this one's channel brings its replacement.
              {
                std::lock_guard<std::mutex> fl(f->mu_);
                f->state_ = Future::State::Pending;
                f->result_ = std::move(req["args"]);
              }
              w.current.reset();
              w.dead = true;
              queue.push_front(f);
            }
          }
          if (broken) break;
        }
      }
      bool busy = false;
      for (auto& w : workers) busy = busy || w.current;
      if (broken || (shutting_down && queue.empty() && !busy)) break;
      for (auto& w : workers) fds.push_back({w.from_fd, POLLIN, 0});
      fds.push_back({wake[0], POLLIN, 0});
    }
    for (auto& [f, e] : failed)
      e ? (void)f->settle(Future::State::Done, nullptr, e) : (void)f->settle(Future::State::Cancelled, nullptr, nullptr);
    failed.clear();

    int r = ::poll(fds.data(), nfds_t(fds.size()), -1);
    if (r < 0 && errno == EINTR) continue;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (fds.back().revents) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      for (size_t i = 0; i + 1 < fds.size() && !broken; ++i) {
        if (!fds[i].revents) continue;
        Worker& w = workers[i];
        char buf[65536];
        ssize_t n = ::read(w.from_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          int status = 0;
          ::waitpid(w.pid, &status, 0);
          w.pid = -1;
          std::string why = "a worker process ended unexpectedly";
          if (WIFSIGNALED(status)) why += " (signal " + std::to_string(WTERMSIG(status)) + ")";
          else if (WIFEXITED(status)) why += " (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
          lose(w, why, failed);
          continue;
        }
        w.inbuf.append(buf, size_t(n));
        while (w.inbuf.size() >= 4) {
          uint32_t len = uint32_t(uint8_t(w.inbuf[0])) | uint32_t(uint8_t(w.inbuf[1])) << 8 |
                         uint32_t(uint8_t(w.inbuf[2])) << 16 | uint32_t(uint8_t(w.inbuf[3])) << 24;
          if (w.inbuf.size() < 4 + size_t(len)) break;
          std::string body = w.inbuf.substr(4, len);
          w.inbuf.erase(0, 4 + size_t(len));
          FuturePtr f = std::move(w.current);
          w.current.reset();
          if (!f) continue;
          try {
            Json reply = Json::parse(body);
            if (reply.value("ok", false)) {
              completed.push_back({f, std::move(reply["result"])});
            } else {
              failed.push_back({f, std::make_exception_ptr(TaskError(
                                       reply.value("type", "Exception"), reply.value("text", ""),
                                       kind_named(reply.value("kind", "other"))))});
            }
          } catch (const std::exception&) {
            failed.push_back({f, std::make_exception_ptr(BrokenPool("a worker sent an unreadable reply"))});
          }
        }
      }
    }
    for (auto& [f, j] : completed) f->settle(Future::State::Done, std::move(j), nullptr);
    completed.clear();
    for (auto& [f, e] : failed)
      e ? (void)f->settle(Future::State::Done, nullptr, e) : (void)f->settle(Future::State::Cancelled, nullptr, nullptr);
    failed.clear();
  }
  for (auto& [f, e] : failed)
    e ? (void)f->settle(Future::State::Done, nullptr, e) : (void)f->settle(Future::State::Cancelled, nullptr, nullptr);
  // Close the channels (idle workers then end by themselves) and reap every worker.
  std::lock_guard<std::mutex> lk(mu);
  for (auto& w : workers) {
    if (w.to_fd >= 0) ::close(w.to_fd);
    if (w.from_fd >= 0) ::close(w.from_fd);
    w.to_fd = w.from_fd = -1;
    if (w.pid > 0) {
      int status;
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
    }
  }
  finished = true;
}

bool Future::cancel() {
  auto pool = pool_.lock();
  if (pool) return pool->cancel(shared_from_this());
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (state_ != State::Pending) return false;
  }
  return settle(State::Cancelled, nullptr, nullptr);
}

std::string PoolShared::spawn(Worker& w) {
  int req[2], res[2];
  if (::pipe2(req, O_CLOEXEC) != 0) return "cannot create a worker pipe";
  if (::pipe2(res, O_CLOEXEC) != 0) {
    ::close(req[0]);
    ::close(req[1]);
    return "cannot create a worker pipe";
  }
  // Keep the child's ends away from 3 and 4, the numbers they get in the child.
  int child_in = move_high(req[0]), child_out = move_high(res[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, child_in, 3);
  posix_spawn_file_actions_adddup2(&fa, child_out, 4);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // The child starts with SIGINT blocked until worker_main ignores it: an interrupt of the
  // terminal's process group during a worker's start-up would otherwise end the worker.
  sigset_t blocked, defaults;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&at, &blocked);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words = {argv0, WORKER_FLAG, "3", "4", threads};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  ::close(child_in);
  ::close(child_out);
  if (rc != 0) {
    ::close(req[1]);
    ::close(res[0]);
    return std::string("cannot start a worker process: ") + std::strerror(rc);
  }
  w = Worker{};
  w.to_fd = req[1];
  w.from_fd = res[0];
  w.pid = pid;
  return "";
}

void PoolShared::lose(Worker& w, const std::string& why,
                      std::vector<std::pair<FuturePtr, std::exception_ptr>>& out) {
  if (w.current) out.push_back({w.current, std::make_exception_ptr(BrokenPool(why))});
  w.current.reset();
  if (w.to_fd >= 0) ::close(w.to_fd);
  if (w.from_fd >= 0) ::close(w.from_fd);
  w.to_fd = w.from_fd = -1;
  w.inbuf.clear();
  w.dead = true;
  // A pool that is ending and has nothing queued needs no new process.
  if (shutting_down && queue.empty()) return;
  const std::string failure = spawn(w);
  if (!failure.empty()) break_pool(why + "; " + failure, out);
}

Pool::Pool(int workers, PoolConfig cfg) : s_(std::make_shared<PoolShared>()) {
  if (workers < 1) workers = 1;
  if (::pipe2(s_->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw BrokenPool("cannot create the pool's wake pipe");
  s_->exe = cfg.executable.empty() ? "/proc/self/exe" : cfg.executable;
  s_->argv0 = cfg.argv0;
  // The worker's thread budget: the processors shared out among the workers.
  s_->threads = std::to_string(std::max(1, processors() / workers));
  for (int i = 0; i < workers; ++i) {
    PoolShared::Worker w;
    const std::string why = s_->spawn(w);
    if (!why.empty()) {
      for (auto& x : s_->workers) {
        if (x.pid > 0) ::kill(x.pid, SIGKILL), ::waitpid(x.pid, nullptr, 0);
        ::close(x.to_fd);
        ::close(x.from_fd);
      }
      ::close(s_->wake[0]);
      ::close(s_->wake[1]);
      throw BrokenPool(why);
    }
    s_->workers.push_back(std::move(w));
  }
  auto shared = s_;
  thread_ = std::thread([shared] {
    // Writes to a dead worker's pipe must fail with EPIPE instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    shared->run();
  });
}

Pool::~Pool() {
  shutdown(true);
  if (s_->wake[0] >= 0) ::close(s_->wake[0]);
  if (s_->wake[1] >= 0) ::close(s_->wake[1]);
}

FuturePtr Pool::submit(const std::string& task, Json args, Future::Callback on_done) {
  FuturePtr f;
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    if (s_->broken) throw BrokenPool("the pool is broken: a worker process ended unexpectedly");
    if (s_->shutting_down) throw RuntimeError("cannot submit to a pool after shutdown");
    f = FuturePtr(new Future(s_->next_id++, task));
    f->callback_ = std::move(on_done);
    f->result_ = std::move(args);
    f->pool_ = s_;
    s_->queue.push_back(f);
  }
  s_->poke();
  return f;
}

void Pool::shutdown(bool wait, bool cancel_pending) {
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->shutting_down = true;
    s_->cancel_on_shutdown = s_->cancel_on_shutdown || cancel_pending;
  }
  s_->poke();
  if (wait && thread_.joinable()) thread_.join();
}

void Pool::terminate() {
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->shutting_down = true;
    s_->terminating = true;
  }
  s_->poke();
  if (thread_.joinable()) thread_.join();
}

bool Pool::broken() const {
  std::lock_guard<std::mutex> lk(s_->mu);
  return s_->broken;
}

int Pool::size() const { return int(s_->workers.size()); }

std::vector<int> Pool::pids() const {
  std::lock_guard<std::mutex> lk(s_->mu);
  std::vector<int> out;
  for (auto& w : s_->workers) out.push_back(w.pid);
  return out;
}

// ---------------------------------------------------------------- completion order

Future::Callback CompletionQueue::callback() {
  return [this](const FuturePtr& f) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ready_.push_back(f);
    }
    cv_.notify_all();
  };
}

FuturePtr CompletionQueue::next() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return !ready_.empty() || returned_ >= expected_; });
  return take();
}

FuturePtr CompletionQueue::next_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return !ready_.empty() || returned_ >= expected_; });
  return take();
}

FuturePtr CompletionQueue::take() {
  if (ready_.empty()) return nullptr;
  FuturePtr f = ready_.front();
  ready_.erase(ready_.begin());
  ++returned_;
  return f;
}

bool CompletionQueue::exhausted() {
  std::lock_guard<std::mutex> lk(mu_);
  return ready_.empty() && returned_ >= expected_;
}

}  // namespace core
