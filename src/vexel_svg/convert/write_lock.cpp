// The per-result write lock registry.
#include "vexel_svg/convert/write_lock.hpp"

#include <algorithm>
#include <unordered_map>

namespace vexel_svg::convert {
namespace fs = std::filesystem;

namespace {

// Locks live while a guard holds them; the map keeps weak references and drops dead ones as
// it goes, so it stays as small as the set of results being written at the moment.
struct Registry {
  std::mutex m;
  std::unordered_map<std::string, std::weak_ptr<std::recursive_mutex>> locks;

  std::shared_ptr<std::recursive_mutex> get(const std::string& key) {
    std::lock_guard<std::mutex> g(m);
    for (auto it = locks.begin(); it != locks.end();) {
      if (it->second.expired() && it->first != key) it = locks.erase(it);
      else ++it;
    }
    std::shared_ptr<std::recursive_mutex> l = locks[key].lock();
    if (!l) {
      l = std::make_shared<std::recursive_mutex>();
      locks[key] = l;
    }
    return l;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string lock_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  fs::path resolved = fs::weakly_canonical(abs, ec);
  if (ec) resolved = abs.lexically_normal();
  return resolved.string();
}

WriteGuard::WriteGuard(const std::vector<fs::path>& paths) {
  std::vector<std::string> keys;
  for (const fs::path& p : paths) keys.push_back(lock_key(p));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  try {
    for (const std::string& k : keys) {
      std::shared_ptr<std::recursive_mutex> l = registry().get(k);
      l->lock();
      held_.push_back(std::move(l));
    }
  } catch (...) {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->unlock();
    throw;
  }
}

WriteGuard::~WriteGuard() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->unlock();
}

}  // namespace vexel_svg::convert
