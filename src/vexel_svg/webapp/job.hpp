#pragma once
// The record of one job of the web page's list, and the row of the job list that the page sees
// of it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vexel_svg::webapp {

// queued: waits for a free worker; held: listed, converted only when the user asks; running:
// submitted to the pool; done, failed, cancelled: finished, kept until forgotten.
enum class JobStatus { queued, held, running, done, failed, cancelled };
// Where a job came from: the page (an upload or a picked picture), the downloads watch, an SVG
// opened for the object editor, a copy the object editor saved under a new name.
enum class JobOrigin { page, watch, open, poles };

// The status and the origin as the job list writes them ("" for the page's own jobs).
std::string_view status_text(JobStatus status);
std::string_view origin_text(JobOrigin origin);

struct WebJob {
  std::string id;                  // 12 lower-case hexadecimal digits
  std::string name;                // the display name: the picture's own file name
  std::string src;                 // the source picture, as path text
  bool uploaded = false;           // an upload in the inbox: deleted with its job
  std::optional<std::string> out;  // the output folder it was given; none (or ""): the App's
  std::string preset;              // one of PRESETS_SHOWN
  JobStatus status = JobStatus::queued;
  JobOrigin origin = JobOrigin::page;
  bool nosrc = false;               // an opened SVG whose source picture was not found
  std::vector<std::string> formats;  // "svg", then the extra formats
  bool split = false;
  bool abut = false;
  bool remove_bg = false;
  long long icons = 0;              // icon files written
  std::string chosen;               // the preset that the automatic choice picked
  std::vector<std::string> tips;    // the advice texts of the conversion
  std::optional<double> added;      // when the object editor listed it
  std::optional<double> started;    // when it was submitted (wall-clock seconds)
  std::optional<double> seconds;    // the conversion's duration, to one decimal
  std::optional<std::string> dst;   // the result SVG, as path text, once chosen
  long long paths = 0;
  long long anchors = 0;
  long long colors = 0;
  std::string message;              // the Indonesian failure text

  // The output folder it was given, when that is set and not empty.
  std::optional<std::string> own_out() const;
  // The job list's row (keys in this order): id, name, preset, status, seconds, paths, anchors,
  // colors, message, formats, icons, chosen, tips, origin as they stand; nosrc; elapsed (a
  // running job's seconds since `started` at `now`, to the nearest tenth, else null); file and
  // folder (of dst when set, else "" and the own output folder, else `output`).
  core::Json row(double now, const std::filesystem::path& output) const;
};

}  // namespace vexel_svg::webapp
