// An existing SVG as a finished result: its source picture and its counts.
#include "vexel_svg/polish/open_result.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/convert/write_lock.hpp"
#include "vexel_svg/polish/session.hpp"

namespace vexel_svg::polish {
namespace fs = std::filesystem;

namespace {

// The stem without a trailing " (<digits>)", or the stem itself.
std::string without_copy_number(const std::string& stem) {
  if (stem.empty() || stem.back() != ')') return stem;
  std::size_t k = stem.size() - 1;
  std::size_t digits = 0;
  // The k > 0 test keeps the index from wrapping if nothing but digits precedes the bracket, as in
  // "12)", which then fails the tests below and is returned whole.
  while (k > 0 && stem[k - 1] >= '0' && stem[k - 1] <= '9') {
    --k;
    ++digits;
  }
  // Both the space and the opening bracket are required, so "logo(2)" and "logo ()" keep their
  // full stem.
  if (digits == 0 || k < 2 || stem[k - 1] != '(' || stem[k - 2] != ' ') return stem;
  return stem.substr(0, k - 2);
}

}  // namespace

std::optional<fs::path> find_source(const fs::path& svg) {
  const fs::path p = batch::normalized(svg);
  const std::string stem = p.stem().string();
  std::vector<std::string> stems{stem};
  // Added only when it differs, so a stem without a copy number is not looked up twice.
  if (std::string bare = without_copy_number(stem); bare != stem) stems.push_back(bare);

  std::vector<std::string> every = batch::IMAGE_EXTS;
  std::sort(every.begin(), every.end());
  std::vector<std::string> own;
  // Filtering the sorted list keeps its order, so both places try their suffixes in the same
  // sequence.
  for (const std::string& e : every)
    if (e != ".jpg" && e != ".jpeg") own.push_back(e);

  const fs::path folder = p.parent_path();
  std::vector<std::pair<fs::path, const std::vector<std::string>*>> places;
  // Only the folder directly holding the SVG is compared; for other folders the parent is not
  // searched at all.
  if (core::ascii_lower(folder.filename().string()) == convert::OUTPUT_DIRNAME)
    places.emplace_back(folder.parent_path(), &every);
  places.emplace_back(folder, &own);

  for (const auto& [place, suffixes] : places) {
    for (const std::string& s : stems) {
      for (const std::string& suf : *suffixes) {
        const fs::path cand = place / (s + suf);
        std::error_code ec;
        if (fs::is_regular_file(cand, ec)) return cand;
      }
    }
  }
  return std::nullopt;
}

std::string result_key(const fs::path& svg) { return convert::lock_key(svg); }

OpenedResult open_result(const fs::path& svg, bool look_for_source) {
  OpenedResult r;
  r.counts = counts(svg);
  // Thrown before the picture search, so the caller gets either a result with at least one path or
  // an exception.
  if (r.counts.paths == 0) throw core::ValueError(NOTHING_TO_POLISH);
  // When the search is skipped or finds nothing, source stays empty; the two cases look alike to
  // the caller.
  if (look_for_source) r.source = find_source(svg);
  const std::string text = svg.string();
  r.file = detail::path_name(text);
  r.folder = detail::path_parent(text);
  return r;
}

}  // namespace vexel_svg::polish
