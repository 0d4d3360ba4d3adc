// The web app's calls into the object and colour editors, and the application's two editor
// operations on its job list.
#include "vexel_svg/webapp/editor_calls.hpp"

#include <mutex>

#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/open_job.hpp"
#include "vexel_svg/polish/reshape_op.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/recolor/recolor.hpp"
#include "vexel_svg/webapp/app.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

// The first done job in list order whose result is the file `key` names. Call with the lock.
std::optional<Json> listed(App& app, const std::string& key) {
  for (const std::string& id : app.order) {
    auto it = app.jobs.find(id);
    if (it == app.jobs.end()) continue;
    const Json& job = it->second;
    if (job.value("status", "") != "done") continue;
    const std::string dst = job.value("dst", "");
    if (!dst.empty() && polish::job_key(dst) == key) return job;
  }
  return std::nullopt;
}

// The entries of a JSON object whose values are texts, in the object's order (the page's
// objects for a reshape, the pairs of a colour mapping); nothing when it is no object.
std::vector<std::pair<std::string, std::string>> text_pairs(const Json& m) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!m.is_object()) return out;
  for (const auto& [k, v] : m.items())
    if (v.is_string()) out.emplace_back(k, v.get<std::string>());
  return out;
}

// The objects' colours for the automatic operation (entries that are no text are left out, so
// those objects count as black); none unless the page sent a map.
std::optional<polish::Fills> fills_of(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  polish::Fills out;
  for (auto& [k, v] : text_pairs(m)) out.emplace(std::move(k), std::move(v));
  return out;
}

// The editors' own calls in every member that `c` leaves empty.
EditorCalls with_own_calls(EditorCalls c) {
  if (!c.open_svg) c.open_svg = [](const fs::path& svg) { return polish::open_svg(svg); };
  if (!c.reshape_op)
    c.reshape_op = [](const std::string& op, int level, const Json& items, double w, double h,
                    const Json& axis, const Json& fills) {
    return polish::reshape_op(op, level, text_pairs(items), w, h, axis, fills_of(fills));
  };
  if (!c.shutdown_pool) c.shutdown_pool = polish::close_pool;
  if (!c.colours) c.colours = [](const fs::path& svg) {
    Json out = Json::array();
    for (const auto& cc : recolor::colours(svg))
      out.push_back(Json{{"fill", cc.fill}, {"paths", cc.paths}});
    return out;
  };
  if (!c.recolor) c.recolor = [](const fs::path& svg, const Json& mapping) {
    return int(recolor::recolor(svg, text_pairs(mapping)));
  };
  if (!c.similar_map) c.similar_map = [](const fs::path& svg, double de) {
    Json out = Json::object();
    for (const auto& [a, b] : recolor::similar_map(svg, de)) out[a] = b;
    return out;
  };
  return c;
}

// Set by a test before its server runs; read-only afterwards.
EditorCalls& installed() {
  static EditorCalls calls = with_own_calls({});
  return calls;
}

}  // namespace

Json App::open_svg(const fs::path& svg, const std::optional<std::string>& name,
                  bool find_source) {
  const std::string key = polish::job_key(svg);
  polish::OpenChoices choices;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (auto job = listed(*this, key)) return *job;
    choices = {preset, formats, abut, remove_bg};
  }
  // Reading the file and looking for its picture run without the lock.
  Json job = polish::open_svg_job(svg, name, choices, find_source, new_job_id(), now());
  std::lock_guard<std::recursive_mutex> g(lock);
  if (auto again = listed(*this, key)) return *again;
  std::string id = job["id"];
  while (jobs.count(id)) id = new_job_id();
  job["id"] = id;
  jobs[id] = job;
  order.push_back(id);
  return job;
}

Json App::poles_save(const Json& job, const Json& body) {
  // A name reserved for a running conversion is taken: that conversion would write over the copy.
  // (Other reservations, such as an opened SVG's name, are finished files that may be replaced.)
  polish::PolesSave r = polish::poles_save_files(job, body, [this](const fs::path& svg) {
    std::lock_guard<std::recursive_mutex> g(lock);
    const std::string key = dst_key(svg);
    if (!reserved.count(key)) return false;
    for (const auto& [id, j] : jobs)
      if (j.value("status", "") == "running" && j.contains("dst") && j["dst"].is_string() &&
          dst_key(j["dst"].get<std::string>()) == key)
        return true;
    return false;
  });
  if (!r.written) return r.reply;
  const std::string jid = job.value("id", "");
  std::lock_guard<std::recursive_mutex> g(lock);
  if (r.replaced) {
    if (auto it = jobs.find(jid); it != jobs.end()) {
      it->second["paths"] = r.counts.paths;
      it->second["anchors"] = r.counts.anchors;
      it->second["colors"] = r.counts.colors;
    }
    return r.reply;
  }
  std::string id = new_job_id();
  while (jobs.count(id)) id = new_job_id();
  jobs[id] = polish::poles_copy_job(job, r, id, now());
  order.push_back(id);
  r.reply["id"] = id;
  return r.reply;
}

void set_editor(EditorCalls calls) { installed() = with_own_calls(std::move(calls)); }

const EditorCalls& editor() { return installed(); }

}  // namespace vexel_svg::webapp
