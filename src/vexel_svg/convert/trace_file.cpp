// trace_file: one picture file to its written output set, step by step.
#include "vexel_svg/convert/convert.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/errors.hpp"
#include "vexel_svg/autopreset/autopreset.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/convert/result_set.hpp"
#include "vexel_svg/convert/tips.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "vexel_svg/tracer/input/prepare.hpp"
#include "vexel_svg/upscale/upscale.hpp"

namespace vexel_svg::convert {
namespace fs = std::filesystem;

namespace {

// The automatic choice: the chosen preset's record with the caller's kept fields.
TraceOptions auto_options(const TraceOptions& caller, const std::string& chosen) {
  TraceOptions picked = TraceOptions::for_preset(chosen);
  picked.split_icons = caller.split_icons;
  picked.background = caller.background;
  picked.size = caller.size;
  picked.engine = caller.engine;
  picked.groups = caller.groups;
  picked.validate();
  return picked;
}

// Removes the temporary upscaled picture; one already gone counts as removed.
void remove_upscaled(const fs::path& up) {
  if (::unlink(up.c_str()) != 0 && errno != ENOENT) core::throw_os_error(errno, up.string());
}

void make_folder(const fs::path& folder, bool with_parents) {
  if (folder.empty()) return;
  std::error_code ec;
  if (with_parents) fs::create_directories(folder, ec);
  else fs::create_directory(folder, ec);
  if (ec) core::throw_os_error(ec.value(), folder.string());
  // An existing non-folder in the way is an error too (create_directory reports it as "exists").
  if (!fs::is_directory(folder, ec)) core::throw_os_error(ENOTDIR, folder.string());
}

// The need of tracing a picture of the stored size `h` read from `pic`: with `options` absent
// the preset is not chosen yet, and the picture is counted at its stored size, the least any
// preset traces it at.
MemoryNeed need_of(const upscale::PictureHeader& h, const fs::path& pic,
                   const TraceOptions* options) {
  return {pic.string(), h.width, h.height,
          options ? work_factor(*options, h.height, h.width) : 1};
}

// A trace holds many picture-sized buffers at once; one that outgrows the free memory is killed
// by the system without a word, so a picture that cannot fit is refused before it is decoded.
// Returns the stored size it read, or none when the file is no picture the header reader knows
// (the loader then says what is wrong with it).
std::optional<upscale::PictureHeader> refuse_too_big(const fs::path& pic,
                                                     const std::optional<TraceOptions>& options) {
  std::optional<upscale::PictureHeader> h;
  try {
    h = upscale::read_header(pic);
  } catch (const core::Error&) {
    return std::nullopt;
  }
  need_of(*h, pic, options ? &*options : nullptr).refuse_beyond(free_memory());
  return h;
}

// The stored size of the picture at `pic` from its header, none when it cannot be read.
std::optional<upscale::PictureHeader> header_before_decode(const fs::path& pic) {
  try {
    return upscale::read_header(pic);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

// The presets that the automatic choice picks between.
constexpr const char* AUTO_CHOICES[] = {"icon", "illustration"};

// The result set of a conversion into `dst`: the main SVG as the trace wrote it with its extras,
// then, when the options split icons, every icon's SVG with its own extras. `icons` is set to
// the number of icon SVGs.
ResultSet conversion_set(const TraceResult& result, const fs::path& dst,
                         const std::optional<TraceOptions>& options,
                         const std::vector<std::string>& formats, int& icons) {
  ResultSet set;
  set.add(dst, result.svg, result.shapes, result.width, result.height, formats);
  icons = 0;
  if (options && options->split_icons) {
    const auto found = split::find_icons(result.shapes, result.width, result.height);
    const double area = result.width * result.height;
    for (std::size_t i = 0; i < found.size(); ++i) {
      const split::IconArtboard icon =
          split::icon_shapes(result.shapes, found[i].box, found[i].idx, area);
      set.add(icon_path(dst, int(i) + 1), icon.shapes, icon.width, icon.height, formats,
              options->groups);
    }
    icons = int(found.size());
  }
  return set;
}

// Writes the set of a conversion of `src` into `dst`, after refusing any member that is the
// source and making the output folder (and the icon folder when there are icons).
void write_conversion(const fs::path& src, const fs::path& dst, const ResultSet& set,
                      bool with_icons) {
  // Every file of the set is checked, not only the main ones: an icon name can resolve to the
  // source picture too (a picture kept inside the icon folder).
  OutputPaths every;
  for (const auto& [p, bytes] : set.files()) {
    std::string ext = p.extension().string();
    every.emplace_back(ext.empty() ? "svg" : ext.substr(1), p);
  }
  detail::refuse_overwrite(src, every);
  make_folder(dst.parent_path(), true);
  if (with_icons) make_folder(icon_folder(dst), false);
  set.write();
}

}  // namespace

TraceResult detail::trace_file_with(const fs::path& src, const std::optional<fs::path>& dst,
                                    const std::optional<TraceOptions>& given,
                                    const std::vector<std::string>& formats,
                                    const std::function<bool(const fs::path&)>& needed,
                                    const Upscaler& upscale) {
  // Output paths, and the refusal before anything is read or created.
  OutputPaths paths;
  if (dst) paths = output_paths(*dst, formats);
  refuse_overwrite(src, paths);

  // The automatic preset, chosen for the picture.
  std::optional<TraceOptions> options = given;
  std::optional<std::string> chosen;
  if (options && options->auto_preset) {
    // The choice decodes the picture: one that cannot be traced is refused before that.
    refuse_too_big(src, std::nullopt);
    chosen = autopreset::choose(src);
    options = auto_options(*options, *chosen);
  }

  // The AI upscale, when asked for and the picture needs one.
  std::optional<fs::path> up;
  if (options && options->ai_upscale && needed(src)) up = upscale(src);

  // Load and trace; the upscaled file goes whatever happens.
  TraceResult result;
  std::optional<upscale::PictureHeader> header;
  try {
    const auto stored = refuse_too_big(up ? *up : src, options ? *options : TraceOptions());
    const core::Image rgba = tracer::load_rgba(up ? *up : src);
    // The source's stored size is read once, before anything is written, for the scale of an
    // upscaled trace and for the advice.
    if (up || options) header = !up && stored ? *stored : upscale::read_header(src);
    if (up) {
      options->source_scale = double(std::max(rgba.height(), rgba.width())) /
                              double(std::max(header->width, header->height));
    }
    result = options ? tracer::trace_image(rgba, *options) : tracer::trace_image(rgba);
  } catch (...) {
    if (up) remove_upscaled(*up);
    throw;
  }
  if (up) remove_upscaled(*up);

  // Statistics of the conversion.
  result.stats["ai_upscale"] = up.has_value();
  result.stats["preset"] = chosen ? core::Json(*chosen) : core::Json(nullptr);
  result.stats["icons"] = 0;

  if (dst) {
    int icons = 0;
    const ResultSet set = conversion_set(result, *dst, options, formats, icons);
    result.stats["icons"] = icons;
    write_conversion(src, *dst, set, icons > 0);
  }

  // Advice, from the size read before the write.
  if (options) {
    result.stats["tips"] = tips(result.stats, {header->width, header->height}, *options,
                                result.paths, result.anchors, result.colors);
  }
  return result;
}

std::optional<std::uint64_t> MemoryNeed::bytes() const {
  return tracer::bytes_needed(width, height, TRACE_BYTES_PER_PIXEL, scale);
}

void MemoryNeed::refuse_beyond(std::optional<std::uint64_t> free) const {
  tracer::check_fits_within(free, width, height, TRACE_BYTES_PER_PIXEL, path, scale);
}

std::optional<std::uint64_t> free_memory() { return tracer::free_memory(); }

std::optional<MemoryNeed> conversion_need(const fs::path& src, const TraceOptions& options) {
  const std::optional<upscale::PictureHeader> h = header_before_decode(src);
  if (!h) return std::nullopt;
  // Larger first: an amount that overflows is larger than any.
  const auto larger = [](const MemoryNeed& a, const MemoryNeed& b) {
    const auto x = a.bytes(), y = b.bytes();
    return !x ? bool(y) : y && *x > *y;
  };
  std::vector<TraceOptions> roads;
  if (options.auto_preset) {
    for (const char* chosen : AUTO_CHOICES) roads.push_back(auto_options(options, chosen));
  } else {
    roads.push_back(options);
  }
  // The check before the automatic choice counts the stored size.
  MemoryNeed most = need_of(*h, src, nullptr);
  std::optional<bool> doubled;  // whether the AI upscale takes the picture, asked once
  for (const TraceOptions& road : roads) {
    if (MemoryNeed n = need_of(*h, src, &road); larger(n, most)) most = n;
    if (!road.ai_upscale || std::max(h->width, h->height) > upscale::UPSCALE_BELOW) continue;
    if (!doubled) doubled = upscale::needed(src);
    if (!*doubled) continue;
    upscale::PictureHeader twice = *h;
    twice.width *= 2;
    twice.height *= 2;
    if (MemoryNeed n = need_of(twice, src, &road); larger(n, most)) most = n;
  }
  return most;
}

TraceResult trace_file(const fs::path& src, const std::optional<fs::path>& dst,
                       const std::optional<TraceOptions>& options,
                       const std::vector<std::string>& formats) {
  return detail::trace_file_with(src, dst, options, formats, upscale::needed, upscale::upscale);
}

TraceFileOutcome trace_file_outcome(const std::string& src, const std::string& dst,
                                    const TraceOptions& options,
                                    const std::vector<std::string>& formats) {
  const TraceResult r = trace_file(src, fs::path(dst), options, formats);
  TraceFileOutcome out;
  out.seconds = r.seconds;
  out.paths = r.paths;
  out.anchors = int(std::min<long long>(r.anchors, std::numeric_limits<int>::max()));
  out.colors = r.colors;
  out.stats = r.stats;
  return out;
}

}  // namespace vexel_svg::convert
