#pragma once
// An existing SVG of the program's own format made into a finished job of the web app, apart
// from the job table itself (the application's open method scans and fills that).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vexel_svg::polish {

inline constexpr const char* NOTHING_TO_POLISH = "SVG ini tidak berisi bentuk yang bisa dipoles.";

// The picture an SVG was made from, as far as names tell, or none (missing folders and files
// are no match). Stems tried: the SVG's stem, then that stem without a trailing copy number
// " (<digits>)". Places, in order: the parent of an "svg_output" folder (any case) with every
// picture suffix, then the SVG's own folder without ".jpg" and ".jpeg" (the result's own JPEG
// preview lies there under the same stem). Suffixes in ascending text order; the first
// existing regular file wins.
std::optional<std::filesystem::path> find_source(const std::filesystem::path& svg);

// The identity of a result file among the jobs: the resolved path (see lock_key), compared
// exactly.
std::string job_key(const std::filesystem::path& svg);

// The application's current choices that a job made from an SVG takes over.
struct OpenChoices {
  std::string preset;
  std::vector<std::string> formats;  // the extra formats, drawn from "eps" and "jpg"
  bool abut = false;
  bool remove_bg = false;
};

// The finished job of the SVG `svg` (fields in this order): id, name (`name`, or the SVG's
// file name when none or empty), src (the picture `find_source` finds, else the SVG itself),
// uploaded false, out (the SVG's folder), preset, status "done", origin "open", nosrc,
// formats ("svg" and the chosen extras), split false, abut, remove_bg, icons 0, chosen "",
// tips [], added `now`, started null, seconds null, dst (the path as passed in), message "",
// paths, anchors, colors (the SVG's counts).
// With `look_for_source` false no picture is looked for (src is the SVG, nosrc true): an SVG
// that comes from a phone must not adopt a local picture, which the source route would then
// send back to the phone.
// Raises the errors of `counts`, and core::ValueError NOTHING_TO_POLISH for an SVG without a
// shape the reader accepts.
// The application's open method wraps it: under its lock it returns the first done job in
// order whose dst has the same `job_key`; else it builds the job here without the lock, then
// scans again under the lock (two opens of one file make one job) before appending it.
core::Json open_svg_job(const std::filesystem::path& svg, const std::optional<std::string>& name,
                        const OpenChoices& choices, bool look_for_source, const std::string& id,
                        double now);

}  // namespace vexel_svg::polish
