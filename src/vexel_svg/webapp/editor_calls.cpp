// The web app's calls into the object and colour editors, and the application's two editor
// operations on its job list.
#include "vexel_svg/webapp/editor_calls.hpp"

#include <mutex>

#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/open_result.hpp"
#include "vexel_svg/polish/reshape_op.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/recolor/recolor.hpp"
#include "vexel_svg/webapp/app.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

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

std::optional<WebJob> App::listed_result(const std::string& key) const {
  for (const std::string& id : order_) {
    const WebJob& job = jobs_.at(id);
    if (job.status == JobStatus::done && job.dst && !job.dst->empty() &&
        polish::result_key(*job.dst) == key)
      return job;
  }
  return std::nullopt;
}

WebJob App::open_svg(const fs::path& svg, const std::optional<std::string>& name,
                     bool find_source) {
  const std::string key = polish::result_key(svg);
  WebJob job;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (auto listed = listed_result(key)) return *listed;
    job.preset = settings_.preset;
    job.formats = {"svg"};
    job.formats.insert(job.formats.end(), settings_.formats.begin(), settings_.formats.end());
    job.abut = settings_.abut;
    job.remove_bg = settings_.remove_bg;
  }
  job.added = now();
  // Reading the file and looking for its picture run without the lock.
  const polish::OpenedResult opened = polish::open_result(svg, find_source);
  job.name = name && !name->empty() ? *name : opened.file;
  job.src = opened.source ? opened.source->string() : svg.string();
  job.out = opened.folder;
  job.status = JobStatus::done;
  job.origin = JobOrigin::open;
  job.nosrc = !opened.source;
  job.dst = svg.string();
  job.paths = opened.counts.paths;
  job.anchors = opened.counts.anchors;
  job.colors = opened.counts.colors;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (auto listed = listed_result(key)) return *listed;
  job.id = free_job_id();
  list(job);
  return job;
}

Json App::poles_save(const WebJob& job, const Json& body) {
  // A name reserved for a running conversion is taken: that conversion would write over the copy.
  // (Other reservations, such as an opened SVG's name, are finished files that may be replaced.)
  const auto held = [this](const fs::path& svg) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const std::string key = dst_key(svg);
    if (!reserved_.count(key)) return false;
    for (const auto& [id, j] : jobs_)
      if (j.status == JobStatus::running && j.dst && dst_key(*j.dst) == key) return true;
    return false;
  };
  // What the save reads of the job: its result and the formats of its output set.
  const Json facts = {{"dst", job.dst.value_or("")}, {"formats", job.formats}};
  polish::PolesSave r = polish::poles_save_files(facts, body, held);
  if (!r.written) return r.reply;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (r.replaced) {
    if (auto it = jobs_.find(job.id); it != jobs_.end()) {
      it->second.paths = r.counts.paths;
      it->second.anchors = r.counts.anchors;
      it->second.colors = r.counts.colors;
    }
    return r.reply;
  }
  // The copy is a finished job of its own, with every setting of the job it was saved from,
  // but no conversion made it: it has neither a conversion time nor that conversion's advice.
  WebJob copy = job;
  copy.seconds.reset();
  copy.tips.clear();
  copy.id = free_job_id();
  copy.name = r.destination.filename().string();
  copy.dst = r.destination.string();
  copy.uploaded = false;
  copy.added = now();
  copy.origin = JobOrigin::poles;
  copy.paths = r.counts.paths;
  copy.anchors = r.counts.anchors;
  copy.colors = r.counts.colors;
  r.reply["id"] = copy.id;
  list(std::move(copy));
  return r.reply;
}

void set_editor(EditorCalls calls) { installed() = with_own_calls(std::move(calls)); }

const EditorCalls& editor() { return installed(); }

}  // namespace vexel_svg::webapp
