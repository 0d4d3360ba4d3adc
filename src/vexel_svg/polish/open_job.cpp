// Opening an existing SVG as a finished job: the source picture and the job record.
#include "vexel_svg/polish/open_job.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/convert/write_lock.hpp"

namespace vexel_svg::polish {
namespace fs = std::filesystem;

namespace {

// The stem without a trailing " (<digits>)", or the stem itself.
std::string without_copy_number(const std::string& stem) {
  // The empty test must come first, since back() on an empty string is undefined.
  if (stem.empty() || stem.back() != ')') return stem;
  std::size_t k = stem.size() - 1;
  std::size_t digits = 0;
  // k ends on the first digit. In "logo (12)" it goes from 8 to 6 with two digits counted, then
  // '(' is found at 5 and the space at 4, and the first 4 characters, "logo", remain.
  while (k > 0 && stem[k - 1] >= '0' && stem[k - 1] <= '9') {
    --k;
    ++digits;
  }
  // The k < 2 test guards the read of stem[k - 2] and must stay ahead of it.
  if (digits == 0 || k < 2 || stem[k - 1] != '(' || stem[k - 2] != ' ') return stem;
  return stem.substr(0, k - 2);
}

}  // namespace

std::optional<fs::path> find_source(const fs::path& svg) {
  const fs::path p = batch::normalized(svg);
  const std::string stem = p.stem().string();
  std::vector<std::string> stems{stem};
  // The full stem goes first, so within one folder a picture really named "logo (2)" beats "logo".
  if (std::string bare = without_copy_number(stem); bare != stem) stems.push_back(bare);

  std::vector<std::string> every = batch::IMAGE_EXTS;
  std::sort(every.begin(), every.end());
  std::vector<std::string> own;
  for (const std::string& e : every)
    if (e != ".jpg" && e != ".jpeg") own.push_back(e);

  const fs::path folder = p.parent_path();
  // The entries point at the two suffix lists, which must stay alive and in place until the search
  // ends.
  std::vector<std::pair<fs::path, const std::vector<std::string>*>> places;
  if (core::ascii_lower(folder.filename().string()) == OUTPUT_DIRNAME)
    places.emplace_back(folder.parent_path(), &every);
  places.emplace_back(folder, &own);

  // The place outranks the stem: a picture with the bare stem in the parent folder wins over one
  // with the full stem beside the SVG.
  for (const auto& [place, suffixes] : places) {
    for (const std::string& s : stems) {
      for (const std::string& suf : *suffixes) {
        const fs::path cand = place / (s + suf);
        std::error_code ec;
        // The error code overload reports a missing or unreadable path as false instead of
        // throwing, so the search goes on.
        if (fs::is_regular_file(cand, ec)) return cand;
      }
    }
  }
  return std::nullopt;
}

std::string job_key(const fs::path& svg) { return convert::lock_key(svg); }

core::Json open_svg_job(const fs::path& svg, const std::optional<std::string>& name,
                        const OpenChoices& choices, bool look_for_source, const std::string& id,
                        double now) {
  // Counting comes first, so an SVG without shapes is refused before any folder is searched.
  const Counts c = counts(svg);
  if (c.paths == 0) throw core::ValueError(NOTHING_TO_POLISH);
  const std::optional<fs::path> source = look_for_source ? find_source(svg) : std::nullopt;
  const std::string text = svg.string();

  // "svg" is put in whatever the choices hold; the extras follow in their given order, without a
  // check for duplicates.
  core::Json formats = core::Json::array({"svg"});
  for (const std::string& f : choices.formats) formats.push_back(f);
  core::Json job = core::Json::object();
  job["id"] = id;
  job["name"] = name && !name->empty() ? *name : detail::path_name(text);
  job["src"] = source ? source->string() : text;
  job["uploaded"] = false;
  job["out"] = detail::path_parent(text);
  job["preset"] = choices.preset;
  job["status"] = "done";
  job["origin"] = "open";
  // Must agree with src above: when it is true, src names the SVG itself and not a picture.
  job["nosrc"] = !source.has_value();
  // The list is moved out, so formats must not be read after this.
  job["formats"] = std::move(formats);
  job["split"] = false;
  job["abut"] = choices.abut;
  job["remove_bg"] = choices.remove_bg;
  job["icons"] = 0;
  job["chosen"] = "";
  job["tips"] = core::Json::array();
  job["added"] = now;
  job["started"] = nullptr;
  job["seconds"] = nullptr;
  // The same text also gives out and the fallback name; it is not normalized here, so jobs are
  // matched by job_key rather than by comparing this text.
  job["dst"] = text;
  job["message"] = "";
  job["paths"] = c.paths;
  job["anchors"] = c.anchors;
  job["colors"] = c.colors;
  return job;
}

}  // namespace vexel_svg::polish
