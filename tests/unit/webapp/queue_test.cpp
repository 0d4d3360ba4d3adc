// The job queue with real worker pools converting small pictures.
#include <signal.h>

#include "fixture.hpp"

#include "core/pool.hpp"
#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace webapp_test {
namespace {

TEST_F(WebappTest, TwoWorkersRunJobsInListOrderAndPassOverHeldOnes) {
  App& app = make_app({.workers = 2, .clock = [] {
                         return std::chrono::duration<double>(
                                    std::chrono::system_clock::now().time_since_epoch())
                             .count();
                       }});
  const fs::path out = root_ / "out";
  app.change_settings([&](Settings& s) { s.output = out; });
  std::vector<std::string> ids;
  for (const char* name : {"slow1.png", "slow2.png", "held.png", "slow3.png", "slow4.png"})
    ids.push_back(app.add(picture(root_ / "in" / name), name, "icon", false, std::nullopt,
                          std::string(name) == "held.png").id);
  // Two run at once; the others wait in list order, the held one is left alone.
  EXPECT_EQ(status(ids[0]), "running");
  EXPECT_EQ(status(ids[1]), "running");
  EXPECT_EQ(status(ids[2]), "held");
  EXPECT_EQ(status(ids[3]), "queued");
  EXPECT_EQ(status(ids[4]), "queued");
  const Json rows = app.snapshot();
  EXPECT_TRUE(rows[0]["elapsed"].is_number());
  EXPECT_TRUE(rows[3]["elapsed"].is_null());

  ASSERT_TRUE(wait_until([&] { return status(ids[3]) == "done" && status(ids[4]) == "done"; }));
  for (int i : {0, 1, 3, 4}) {
    const WebJob j = job(ids[i]);
    EXPECT_EQ(j.status, JobStatus::done);
    EXPECT_GE(j.paths, 1);
    EXPECT_GE(j.anchors, 4);
    EXPECT_GE(j.colors, 1);
    EXPECT_TRUE(j.seconds);
    EXPECT_EQ(j.message, "");
    ASSERT_TRUE(j.dst);
    EXPECT_TRUE(fs::exists(*j.dst)) << *j.dst;
  }
  // Each completion started the next queued job: the third starts after the first two.
  const auto started = [&](int i) { return job(ids[i]).started.value(); };
  EXPECT_LE(started(0), started(1));
  EXPECT_LT(started(1), started(3));
  EXPECT_LE(started(3), started(4));
  EXPECT_EQ(status(ids[2]), "held");
  AppInternals::locked(app, [](AppInternals::Fields f) {
    EXPECT_EQ(f.running, 0);
    EXPECT_TRUE(f.reserved.empty());  // every finished job gave its name back
  });
}

TEST_F(WebappTest, ResultsAreTakenOverRoundedAndAChoiceIsKept) {
  App& app = make_app({.workers = 1});
  const std::string jid =
      app.add(picture(root_ / "timed.png"), "timed.png", "auto", false, root_ / "out").id;
  ASSERT_TRUE(wait_until([&] { return status(jid) == "done"; }));
  const WebJob j = job(jid);
  EXPECT_EQ(j.seconds, 12.3);
  EXPECT_EQ(j.chosen, "icon");
  EXPECT_TRUE(j.tips.empty());
  EXPECT_EQ(j.paths, 3);
  EXPECT_EQ(j.preset, "auto");
  // The job list shows the conversion time as it was rounded.
  EXPECT_EQ(core::dumps(app.snapshot()[0]["seconds"]), "12.3");
}

TEST_F(WebappTest, AKilledWorkerFailsOnlyItsJobAndThePoolGoesOn) {
  App& app = make_app({.workers = 2});
  const fs::path out = root_ / "out";
  const std::string first = app.add(picture(root_ / "slow1.png"), "slow1.png", "icon", false, out).id;
  const std::string second = app.add(picture(root_ / "slow2.png"), "slow2.png", "icon", false, out).id;
  const std::string third = app.add(picture(root_ / "next.png"), "next.png", "icon", false, out).id;
  ASSERT_EQ(status(first), "running");
  ASSERT_EQ(status(second), "running");
  // The first worker took the first job.
  const auto [pool, killed] = AppInternals::locked(app, [](AppInternals::Fields f) {
    const int pid = f.pool->pids()[0];
    ::kill(pid, SIGKILL);
    return std::pair<const core::Pool*, int>(f.pool.get(), pid);
  });
  ASSERT_TRUE(wait_until([&] { return status(second) == "done" && status(third) == "done"; }))
      << status(second) << " " << status(third);
  EXPECT_EQ(status(first), "failed");
  // The pool's own words follow (how the worker ended, when it saw that).
  EXPECT_EQ(job(first).message.rfind(
                "Gagal dikonversi: BrokenProcessPool('a worker process ended unexpectedly", 0),
            0u)
      << job(first).message;
  AppInternals::locked(app, [&](AppInternals::Fields f) {
    EXPECT_EQ(f.pool.get(), pool);  // the same pool, with a fresh worker for the lost one
    EXPECT_FALSE(f.pool->broken());
    EXPECT_NE(f.pool->pids()[0], killed);
    EXPECT_EQ(f.running, 0);
  });
}

// Closing (the end of the program, as after a quit) ends the running conversions instead of
// waiting for them: once close returns, no worker is left and no result was written.
TEST_F(WebappTest, CloseEndsRunningConversions) {
  App& app = make_app({.workers = 2});
  const fs::path out = root_ / "out";
  const std::string a = app.add(picture(root_ / "slow1.png"), "slow1.png", "icon", false, out).id;
  const std::string b = app.add(picture(root_ / "slow2.png"), "slow2.png", "icon", false, out).id;
  ASSERT_EQ(status(a), "running");
  ASSERT_EQ(status(b), "running");
  const std::vector<int> pids =
      AppInternals::locked(app, [](AppInternals::Fields f) { return f.pool->pids(); });
  app.close();
  for (int pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid << " is still there";
  EXPECT_NE(status(a), "done");
  EXPECT_NE(status(b), "done");
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
}

// Workers are lost, and pools break (no worker can be started: their executable is gone), round
// after round: the next job always converts, and neither replaced workers nor retired pools keep
// pipes or threads.
TEST_F(WebappTest, LostWorkersAndBrokenPoolsGiveBackTheirFilesAndThreads) {
  const fs::path exe = root_ / "worker-exe";
  App& app = make_app({.workers = 1, .make_pool = [exe](int n) {
                         std::error_code ec;
                         if (!fs::exists(exe))
                           fs::create_hard_link(fs::read_symlink("/proc/self/exe"), exe, ec);
                         if (ec) fs::copy_file("/proc/self/exe", exe);
                         core::PoolConfig cfg;
                         cfg.executable = exe.string();
                         return std::make_unique<core::Pool>(n, cfg);
                       }});
  const fs::path out = root_ / "out";
  const auto open_files = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const std::string warm = app.add(picture(root_ / "warm.png"), "warm.png", "icon", false, out).id;
  ASSERT_TRUE(wait_until([&] { return status(warm) == "done"; }));
  const auto files0 = open_files();
  const auto threads0 = threads();
  for (int round = 0; round < 6; ++round) {
    const bool breaks = round % 2 == 1;
    SCOPED_TRACE(breaks ? "broken pool" : "lost worker");
    if (breaks) fs::remove(exe);
    const int old = AppInternals::locked(app, [](AppInternals::Fields f) {
      const int pid = f.pool->pids()[0];
      ::kill(pid, SIGKILL);
      return pid;
    });
    ASSERT_TRUE(wait_until([&] {
      return AppInternals::locked(app, [&](AppInternals::Fields f) {
        return breaks ? f.pool->broken() : f.pool->pids()[0] > 0 && f.pool->pids()[0] != old;
      });
    }));
    const std::string name = "next" + std::to_string(round) + ".png";
    const std::string jid = app.add(picture(root_ / name), name, "icon", false, out).id;
    ASSERT_TRUE(wait_until([&] { return status(jid) == "done"; })) << status(jid);
  }
  EXPECT_TRUE(wait_until([&] { return open_files() <= files0 && threads() <= threads0; }))
      << open_files() << " open files, " << files0 << " before; " << threads() << " threads, "
      << threads0 << " before";
}

TEST_F(WebappTest, APoolThatRefusesBothSubmissionsFailsTheJobInsteadOfLeavingItRunning) {
  int made = 0;
  App& app = make_app({.workers = 1, .make_pool = [&](int n) {
                         ++made;
                         auto p = std::make_unique<core::Pool>(n);
                         p->shutdown(true);  // refuses every submission
                         return p;
                       }});
  const fs::path out = root_ / "out";
  const std::string a = app.add(picture(root_ / "a.png"), "a.png", "icon", false, out).id;
  const std::string b = app.add(picture(root_ / "b.png"), "b.png", "icon", false, out).id;
  for (const std::string& jid : {a, b}) {
    EXPECT_EQ(status(jid), "failed");
    EXPECT_EQ(job(jid).message,
              "Gagal dikonversi: RuntimeError('cannot submit to a pool after shutdown')");
  }
  EXPECT_EQ(made, 4);  // one fresh pool per refused submission, once
  EXPECT_FALSE(app.busy());
  AppInternals::locked(app, [](AppInternals::Fields f) {
    EXPECT_EQ(f.running, 0);
    EXPECT_TRUE(f.reserved.empty());
  });
}

TEST_F(WebappTest, AFailedConversionIsToldByWhatHappenedNotByTheWordsOfItsMessage) {
  App& app = make_app({.workers = 1});
  // A BMP header that claims 100000 x 100000 pixels: refused for memory before decoding.
  const std::string huge_bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) +
                               std::string("\xa0\x86\x01\0", 4) + std::string("\xa0\x86\x01\0", 4) +
                               std::string("\x01\0\x20\0", 4) + std::string(24, '\0');
  // Each file's name holds the words of the other failure.
  const struct {
    const char* name;
    std::string content;
    const char* text;
  } cases[] = {
      {"cannot identify image.bmp", huge_bmp,
       "Memori komputer tidak cukup. Tutup aplikasi lain, lalu coba lagi."},
      {"MemoryError.png", "no picture", "File ini bukan gambar yang bisa dibaca."},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    write(root_ / "in" / c.name, c.content);
    ids.push_back(app.add(root_ / "in" / c.name, c.name, "icon", false, root_ / "out").id);
  }
  ASSERT_TRUE(wait_until([&] { return status(ids[0]) == "failed" && status(ids[1]) == "failed"; }));
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(job(ids[i]).message, cases[i].text) << cases[i].name;
}

TEST_F(WebappTest, AnOutputFolderThatIsAFileFailsThatJobAndTheNextStarts) {
  App& app = make_app({.workers = 1});
  const fs::path file = root_ / "taken";
  write(file, "x");
  const std::string bad = app.add(picture(root_ / "a.png"), "a.png", "icon", false, file).id;
  app.change_settings([](Settings& s) { s.formats = {"eps", "jpg"}; });
  const std::string good =
      app.add(picture(root_ / "b.png"), "b.png", "nonsense", false, root_ / "out").id;
  EXPECT_EQ(status(bad), "failed");
  EXPECT_EQ(job(bad).message,
            "Folder hasil tidak bisa dipakai: taken: sudah ada (sebagai file, bukan folder).");
  EXPECT_EQ(job(good).preset, "auto");  // an unknown preset gives the App's
  ASSERT_TRUE(wait_until([&] { return status(good) == "done"; }));
  EXPECT_EQ(job(good).dst, (root_ / "out" / "b.svg").string());
  // The extra formats chosen when the job was added are written beside the SVG.
  for (const char* f : {"b.svg", "b.eps", "b.jpg"}) EXPECT_TRUE(fs::exists(root_ / "out" / f)) << f;
}


// ---------------------------------------------------------------- the shared memory budget

// The free memory as this process reads it: a figure of the test's own (the workers read their
// own), back to the system's at the end.
struct FreeMemoryOf {
  explicit FreeMemoryOf(std::uint64_t bytes) {
    vexel_svg::tracer::set_memory_source([bytes] { return std::optional<std::uint64_t>(bytes); });
  }
  ~FreeMemoryOf() { vexel_svg::tracer::set_memory_source(nullptr); }
};

// What a job of the test picture with the icon preset reserves.
std::uint64_t icon_need(const fs::path& picture) {
  const auto need = vexel_svg::convert::conversion_need(
      picture, vexel_svg::tracer::TraceOptions::for_preset("icon"));
  EXPECT_TRUE(need && need->bytes());
  return need && need->bytes() ? *need->bytes() : 0;
}

int shares(App& app) {
  return AppInternals::locked(app, [](AppInternals::Fields f) { return f.budget.shares(); });
}

// With room in the free memory for one conversion, a second worker stays unused: the next job
// waits as queued (not failed) until the first has finished, then converts.
TEST_F(WebappTest, JobsThatTheFreeMemoryHoldsOneAtATimeRunOneAfterTheOther) {
  const fs::path a = picture(root_ / "in" / "slow1.png"), b = picture(root_ / "in" / "slow2.png");
  const FreeMemoryOf free(icon_need(a) * 3 / 2);
  App& app = make_app({.workers = 2});
  const fs::path out = root_ / "out";
  const std::string first = app.add(a, "slow1.png", "icon", false, out).id;
  const std::string second = app.add(b, "slow2.png", "icon", false, out).id;
  EXPECT_EQ(status(first), "running");
  EXPECT_EQ(status(second), "queued");
  EXPECT_EQ(app.snapshot()[1]["status"], "queued");
  EXPECT_EQ(shares(app), 1);
  ASSERT_TRUE(wait_until([&] { return status(second) != "queued"; }));
  EXPECT_EQ(status(first), "done");  // it started only once the first had finished
  ASSERT_TRUE(wait_until([&] { return status(second) == "done"; })) << status(second);
  EXPECT_EQ(shares(app), 0);
}

// A job whose need alone is more than the free memory with nothing running is refused with the
// memory failure's text, before any worker sees it; the jobs behind it go on.
TEST_F(WebappTest, AJobTooLargeForTheWholeFreeMemoryFailsWithTheMemoryText) {
  const fs::path big = picture(root_ / "in" / "big.png");
  const FreeMemoryOf free(icon_need(big) / 2);
  App& app = make_app({.workers = 2});
  const std::string jid = app.add(big, "big.png", "icon", false, root_ / "out").id;
  EXPECT_EQ(status(jid), "failed");
  EXPECT_EQ(job(jid).message, "Memori komputer tidak cukup. Tutup aplikasi lain, lalu coba lagi.");
  EXPECT_FALSE(job(jid).dst);  // no name was handed out for it
  // A picture whose header cannot be read needs nothing here; it fails on its own.
  write(root_ / "in" / "timed.png", "x");
  const std::string next =
      app.add(root_ / "in" / "timed.png", "timed.png", "icon", false, root_ / "out").id;
  ASSERT_TRUE(wait_until([&] { return status(next) == "done"; })) << status(next);
  AppInternals::locked(app, [](AppInternals::Fields f) { EXPECT_EQ(f.pool->size(), 2); });
}

// The share of a running job comes back however it ends: its conversion fails, its worker is
// killed, or the app closes (its conversion cancelled). The waiting job then starts.
TEST_F(WebappTest, TheShareOfAJobComesBackWhenItFailsLosesItsWorkerOrIsCancelled) {
  for (const char* end : {"fails", "killed", "closed"}) {
    SCOPED_TRACE(end);
    const fs::path a = picture(root_ / end / "slow1.png");
    if (std::string(end) == "fails") fs::resize_file(a, fs::file_size(a) - 20);  // data cut short
    const fs::path b = picture(root_ / end / "next.png");
    const FreeMemoryOf free(icon_need(b) * 3 / 2);
    App& app = make_app({.workers = 2});
    const fs::path out = root_ / end / "out";
    const std::string first = app.add(a, "slow1.png", "icon", false, out).id;
    const std::string second = app.add(b, "next.png", "icon", false, out).id;
    ASSERT_EQ(status(first), "running");
    ASSERT_EQ(status(second), "queued");
    // Every worker is killed until the one that took the job is among them (the job counts as
    // running from its submission on). Under the App's lock the next job cannot start meanwhile.
    if (std::string(end) == "killed") {
      ASSERT_TRUE(wait_until([&] {
        return AppInternals::locked(app, [&](AppInternals::Fields f) {
          if (f.jobs.at(first).status != JobStatus::running) return true;
          for (int pid : f.pool->pids()) ::kill(pid, SIGKILL);
          return false;
        });
      }));
    }
    if (std::string(end) == "closed") {
      app.close();
      EXPECT_EQ(shares(app), 0);
      EXPECT_EQ(status(second), "queued");  // nothing starts after close
      continue;
    }
    ASSERT_TRUE(wait_until([&] { return status(second) == "done"; })) << status(second);
    EXPECT_EQ(status(first), "failed");
    EXPECT_EQ(shares(app), 0);
  }
}

}  // namespace
}  // namespace webapp_test
