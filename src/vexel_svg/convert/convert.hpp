#pragma once
// Converting one picture file into its finished set of output files: refuse any output that
// would overwrite the source, let the automatic preset choose, have a small picture doubled by
// the AI upscaler when allowed, trace, build the bytes of every file in memory (the SVG, its EPS
// and JPEG extras and, for an icon sheet, one SVG per icon with its own extras), write them all
// together or none, and attach the advice texts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/svg/svgshape.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"


namespace vexel_svg::convert {

using tracer::TraceOptions;
using tracer::TraceResult;

// Suffix of the icon folder's name: the icons of photo.svg go into photo_ikon beside it (the
// colour editor finds an icon set by the same suffix).
inline constexpr std::string_view ICON_FOLDER = "_ikon";

// The peak memory of a whole conversion per traced pixel (the picture's pixels times the square
// of the trace's enlargement factor), in bytes. bench/memory_bench.sh measures 81-86 for the
// icon preset and 61-66 for the illustration preset from 14 to 30 megapixels (the process itself
// included); the figure is the highest of them, rounded up. A picture whose
// trace would need more than the free memory is refused with MemoryError before decoding.
inline constexpr double TRACE_BYTES_PER_PIXEL = 90;

// What one conversion needs in memory at its peak, judged before any pixel is decoded: the
// picture's stored width and height, traced `scale` times larger on each side, at
// TRACE_BYTES_PER_PIXEL for every traced pixel.
struct MemoryNeed {
  std::string path;  // the picture, as a refusal names it
  long long width = 0, height = 0;
  int scale = 1;
  // The amount in bytes; none when it overflows (no memory holds it).
  std::optional<std::uint64_t> bytes() const;
  // Raises MemoryError ("cannot load '<path>': a picture of <w>x<h> pixels does not fit in
  // memory (needs N MiB, M MiB free)") when the amount is more than `free` bytes or overflows;
  // passes when `free` is unknown.
  void refuse_beyond(std::optional<std::uint64_t> free) const;
};

// The physical memory free now, in bytes, as every memory check reads it (tests set the figure
// through the picture loader's memory source); none when it cannot be read.
std::optional<std::uint64_t> free_memory();

// The most memory that converting `src` with `options` can need, by the same figure as the
// conversion's own check before decoding, taken over every road the conversion can go: each
// preset the automatic choice can pick, and the picture doubled by the AI upscale when it
// qualifies for one. Reads only the picture's header. None when the header cannot be read (the
// conversion then fails without decoding much).
std::optional<MemoryNeed> conversion_need(const std::filesystem::path& src,
                                          const TraceOptions& options);

// The creator named in every EPS file: the product name, a space and the version.
std::string creator_text();

// The EPS and JPEG members of an output set, made from the shapes (paint order) of one result on
// a `w` x `h` artboard: the JPEG preview (about 16 megapixels, longest side at most 8000) keyed
// by paths' "jpg", then the DOS EPS file with its 1-megapixel TIFF preview, titled `title`,
// keyed by paths' "eps". Empty when `paths` holds fewer than two entries (nothing is rendered).
// Raises whatever rendering, encoding or EPS building raises (a zero-sized artboard: ValueError).
FileSet extras(const std::vector<SvgShape>& shapes, double w, double h, const std::string& title,
                const OutputPaths& paths);

// The icon folder of the main SVG `dst`: its stem followed by ICON_FOLDER, beside it.
std::filesystem::path icon_folder(const std::filesystem::path& dst);
// Icon `n` (from 1) of `dst`: "<stem>_<n, at least two digits>.svg" in the icon folder.
std::filesystem::path icon_path(const std::filesystem::path& dst, int n);

// What the batch layer reads of a conversion: the trace's own duration in seconds, the counts of
// the written SVG, and its statistics map (keys "icons", "preset", "tips" when present).
struct TraceFileOutcome {
  double seconds = 0.0;
  int paths = 0;
  int anchors = 0;
  int colors = 0;
  core::Json stats = core::Json::object();
};

// The conversion as the batch layer calls it (batch/conversion.hpp): `trace_file` of `src` into
// `dst` with `options` and `formats`, reduced to the counts and statistics of its result.
TraceFileOutcome trace_file_outcome(const std::string& src, const std::string& dst,
                                    const TraceOptions& options,
                                    const std::vector<std::string>& formats);

namespace detail {
// Raises core::ValueError "the <FORMAT> would overwrite the picture itself: choose another output
// folder" for the first of `outputs` (format name, path) that is the source picture: the same
// place after making both absolute and canonical (links followed as far as they exist), or the
// same file on disk (a hard link).
void refuse_overwrite(const std::filesystem::path& src, const OutputPaths& outputs);
}  // namespace detail

// Converts the picture `src`. With `dst` (the main SVG), every file of the set (`formats`: any of
// "svg", "eps", "jpg"; the SVG is always made) and, with options asking `split_icons`, the icon
// files are written together or not at all; without `dst` nothing is written and no folder made.
// Without options the default trace runs, with no automatic preset, AI upscale, icon split or
// advice. The result's `stats` gains "ai_upscale" (the upscaled picture was traced), "preset"
// (the automatic choice, or null), "icons" (icon files written) and, with options, "tips".
// Raises core::ValueError when an output would overwrite the source (before anything is read or
// created); every error of loading, tracing, building or writing passes through, and then no
// output file has changed.
TraceResult trace_file(const std::filesystem::path& src,
                       const std::optional<std::filesystem::path>& dst = std::nullopt,
                       const std::optional<TraceOptions>& options = std::nullopt,
                       const std::vector<std::string>& formats = {"svg"});

namespace detail {
// The AI upscale step: a temporary doubled copy of the picture, or nothing.
using Upscaler = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
// `trace_file` with the given qualification test and upscaler.
TraceResult trace_file_with(const std::filesystem::path& src,
                            const std::optional<std::filesystem::path>& dst,
                            const std::optional<TraceOptions>& options,
                            const std::vector<std::string>& formats,
                            const std::function<bool(const std::filesystem::path&)>& needed,
                            const Upscaler& upscale);
}  // namespace detail

}  // namespace vexel_svg::convert
