// The batch's records as the worker processes hand them back.
#include "vexel_svg/batch/batch.hpp"

namespace vexel_svg::batch {

core::Json JobResult::to_json() const {
  core::Json j = core::Json::object();
  j["src"] = src;
  j["dst"] = dst;
  j["ok"] = ok;
  j["message"] = message;
  j["seconds"] = seconds;
  j["paths"] = paths;
  j["anchors"] = anchors;
  j["colors"] = colors;
  j["icons"] = icons;
  j["preset"] = preset;
  // Unset tips travel as null and an empty list as an empty array, so the reader can still tell
  // the two apart.
  j["tips"] = tips ? core::Json(*tips) : core::Json(nullptr);
  j["kind"] = core::kind_name(kind);
  return j;
}

// Source, destination, ok and message are required: at() throws when one is missing. The other
// fields fall back to defaults, but value() covers only an absent key, so a present one of an
// unconvertible type still throws.
JobResult JobResult::from_json(const core::Json& j) {
  JobResult r;
  r.src = j.at("src").get<std::string>();
  r.dst = j.at("dst").get<std::string>();
  r.ok = j.at("ok").get<bool>();
  r.message = j.at("message").get<std::string>();
  r.seconds = j.value("seconds", 0.0);
  r.paths = j.value("paths", 0);
  r.anchors = j.value("anchors", 0);
  r.colors = j.value("colors", 0);
  r.icons = j.value("icons", 0);
  r.preset = j.value("preset", std::string());
  if (j.contains("tips") && j["tips"].is_array()) r.tips = j["tips"].get<std::vector<std::string>>();
  r.kind = core::kind_named(j.value("kind", "other"));
  return r;
}

}  // namespace vexel_svg::batch
