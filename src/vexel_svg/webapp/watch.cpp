// The downloads-folder watch: pictures that arrive in the watched folder become jobs.
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>

#include "core/errors.hpp"
#include "vexel_svg/webapp/app.hpp"

namespace vexel_svg::webapp {

using core::Json;

// One thread per switched-on watch polls the folder and turns each newly arrived picture into a
// job. watch() replaces the shared stop event under lock_ and starts the thread. _watch_loop()
// lists the folder through _pictures() and passes settled files to add(). The event carries the
// on/off state both ways: setting it ends the loop, and a loop that gives up sets it, so
// watch_state() then reports off.
Json App::watch_state() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return Json{{"on", watch_stop_ != nullptr && !watch_stop_->is_set()},
              {"folder", settings_.watch_dir.string()},
              {"auto", settings_.watch_auto},
              {"note", watch_note_}};
}

void App::watch(bool on) {
  std::shared_ptr<batch::StopEvent> stop;
  fs::path folder;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Switching on also ends the earlier watch, so a repeated call restarts with the folder now in
    // the settings. The old thread holds its own reference to the event.
    if (watch_stop_) {
      watch_stop_->set();
      watch_stop_.reset();
    }
    if (on) {
      watch_note_.clear();
      stop = std::make_shared<batch::StopEvent>();
      watch_stop_ = stop;
      folder = settings_.watch_dir;
    }
  }
  // Joins only threads that have flagged their end; a watch stopped just above may still be
  // mid-scan and is left for a later call.
  reap_watch_threads(false);
  if (!on) return;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, folder, stop, ended] {
    try {
      _watch_loop(folder, stop);
    } catch (const std::exception&) {
      stop->set();  // an unexpected failure ends this watch; the page sees it off
    }
    *ended = true;
  });
  std::lock_guard<std::mutex> g(threads_mu_);
  watch_threads_.push_back({std::move(t), ended});
}

// Threads are moved out under threads_mu_ and joined after its release. With `all`, running
// watches are waited for too, so their events must be set beforehand.
void App::reap_watch_threads(bool all) {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> g(threads_mu_);
    for (auto it = watch_threads_.begin(); it != watch_threads_.end();) {
      if (all || it->ended->load()) {
        done.push_back(std::move(it->thread));
        it = watch_threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A thread told to stop ends at its next look at its event, at once when it is waiting.
  for (auto& t : done)
    if (t.joinable()) t.join();
}

std::vector<std::pair<std::string, fs::path>> App::_pictures(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) core::throw_os_error(ec.value(), folder.string());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (!batch::is_picture_name(name)) continue;
    std::error_code e2;
    if (fs::is_regular_file(p, e2)) found.emplace_back(name, p);
  }
  // A failed increment also ends the loop above; unchecked, a partial list would make _watch_loop
  // forget names and later take them as new.
  if (ec) core::throw_os_error(ec.value(), folder.string());
  return found;
}

void App::_watch_loop(const fs::path& folder, const std::shared_ptr<batch::StopEvent>& stop) {
  // The note is stored before the event is set, so a watch seen as off already has its reason.
  auto give_up = [&](const std::string& note) {
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      watch_note_ = note;
    }
    stop->set();
  };
  // Pictures present at the start count as known and make no job.
  std::set<std::string> known;
  try {
    for (const auto& [name, path] : _pictures(folder)) known.insert(name);
  } catch (const core::OSError&) {
    give_up("Folder " + folder.string() + " tidak bisa dibuka.");
    return;
  }
  // Size and modification time of pictures still arriving, as last seen.
  std::map<std::string, std::pair<long long, double>> sizes;
  for (;;) {
    if (stop->wait_for(WATCH_EVERY)) return;
    std::vector<std::pair<std::string, fs::path>> found;
    try {
      found = _pictures(folder);
    } catch (const core::OSError&) {
      give_up("Folder " + folder.string() + " tidak bisa dibuka lagi. Pantau unduhan berhenti.");
      return;
    }
    std::set<std::string> present;
    for (const auto& [name, path] : found) {
      present.insert(name);
      if (known.count(name)) continue;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;  // looked at again next time
      const std::pair<long long, double> look{
          static_cast<long long>(st.st_size),
          static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9};
      auto seen_before = sizes.find(name);
      // Looks of 0, 40000 and 40000 bytes with an unchanged time give a job at the third; an empty
      // file keeps waiting.
      if (look.first == 0 || seen_before == sizes.end() || seen_before->second != look) {
        sizes[name] = look;
        continue;
      }
      // Unchanged over one whole interval: the picture has arrived.
      known.insert(name);
      sizes.erase(seen_before);
      if (stop->is_set()) continue;
      std::string job_preset;
      bool held = true;
      {
        // Read for each picture, so changed settings apply without a restart.
        std::lock_guard<std::recursive_mutex> g(lock_);
        job_preset = settings_.preset;
        held = !settings_.watch_auto;
      }
      add(path, name, job_preset, false, output_beside(folder), held, JobOrigin::watch);
    }
    // A deleted name is forgotten, so a later file of that name counts as new.
    for (auto it = known.begin(); it != known.end();)
      it = present.count(*it) ? std::next(it) : known.erase(it);
  }
}

}  // namespace vexel_svg::webapp
