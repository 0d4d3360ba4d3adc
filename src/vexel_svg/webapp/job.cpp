// The job record's texts and its row in the job list.
#include "vexel_svg/webapp/job.hpp"

#include "vexel_svg/webapp/webapp.hpp"

namespace vexel_svg::webapp {

using core::Json;

std::string_view status_text(JobStatus status) {
  switch (status) {
    case JobStatus::queued: return "queued";
    case JobStatus::held: return "held";
    case JobStatus::running: return "running";
    case JobStatus::done: return "done";
    case JobStatus::failed: return "failed";
    case JobStatus::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators. As the switch has no default label, a
  // compiler that checks enum switches can report a new status that has no text here.
  return "";
}

std::string_view origin_text(JobOrigin origin) {
  switch (origin) {
    case JobOrigin::page: return "";
    case JobOrigin::watch: return "watch";
    case JobOrigin::open: return "open";
    case JobOrigin::poles: return "poles";
  }
  return "";
}

// Turns an empty text into none, so that row() can choose the fallback folder with a plain
// value_or.
std::optional<std::string> WebJob::own_out() const {
  if (out && !out->empty()) return out;
  return std::nullopt;
}

Json WebJob::row(double now, const fs::path& output) const {
  // An absent number is written as null, so the key stays in the row and a missing duration
  // differs from 0.
  const auto or_null = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  Json row = Json::object();
  row["id"] = id;
  row["name"] = name;
  row["preset"] = preset;
  row["status"] = status_text(status);
  row["seconds"] = or_null(seconds);
  row["paths"] = paths;
  row["anchors"] = anchors;
  row["colors"] = colors;
  row["message"] = message;
  row["formats"] = formats;
  row["icons"] = icons;
  row["chosen"] = chosen;
  row["tips"] = tips;
  row["origin"] = origin_text(origin);
  row["nosrc"] = nosrc;
  // The status test comes first because a finished job may still carry its start time; with
  // started 100.0 and now 102.34, a running job shows 2.3.
  row["elapsed"] = status == JobStatus::running && started
                       ? Json(round_tenth(now - *started))
                       : Json(nullptr);
  if (dst) {
    const fs::path file = *dst;
    row["file"] = file.filename().string();
    const std::string folder = file.parent_path().string();
    // A bare file name such as "a.svg" has an empty parent path, which means the current
    // directory.
    row["folder"] = folder.empty() ? "." : folder;
  } else {
    row["file"] = "";
    row["folder"] = own_out().value_or(output.string());
  }
  return row;
}

}  // namespace vexel_svg::webapp
