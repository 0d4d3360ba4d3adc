#pragma once
// The files of one conversion: naming the output set, and writing a whole set so that either
// every file takes its new content or every file that was there before is back.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace vexel_svg::convert {

// The folder that the web app makes beside picked or watched pictures for their results; the
// object editor looks for an SVG's picture in the folder above one.
inline constexpr const char* OUTPUT_DIRNAME = "svg_output";

// Output formats in output order; "svg" is always part of a set.
inline constexpr std::array<std::string_view, 3> FORMATS{"svg", "eps", "jpg"};

// Format name -> file path, in FORMATS order.
using OutputPaths = std::vector<std::pair<std::string, std::filesystem::path>>;
// File path -> complete new content, in insertion order; the first entry is the set's main file.
using FileSet = std::vector<std::pair<std::filesystem::path, std::string>>;

// The members of the output set of the SVG `dst`: "svg" -> `dst` unchanged, then "eps" and
// "jpg" when `formats` names them exactly (other names are ignored), each `dst` with its last
// suffix replaced (pic.final.svg -> pic.final.eps; no suffix -> appended). Touches no disk.
OutputPaths output_paths(const std::filesystem::path& dst,
                         const std::vector<std::string>& formats = {"svg"});

// Writes every file of `files` or none. Each new content goes to "<name>.part" first; only when
// all are written are the existing targets moved aside to "<name>.old", then the ".part" files
// moved into place, the main file (first entry) last, so whenever it holds new content the whole
// set does. On any failure the placed files are removed, the ".old" files moved back and the
// error raised again; ".part" leftovers are always removed, ".old" files only after success (a
// target whose move back failed keeps its old content in its ".old" sibling). Writers of sets
// in the same folders, in this process or another, take turns (an advisory lock on each folder
// held across the whole write), so two writers of one set never mix their temporary files.
void write_all(const FileSet& files);

namespace detail {
// The sibling of `p` named with `suffix` (".part", ".old") appended. When that name would be
// longer than its folder allows, a shorter one in the same folder that the same target always
// gets: the start of the name, "~", 16 hexadecimal digits of a fingerprint of the whole name,
// then the suffix. So a set whose own names fit can always be written.
std::filesystem::path sibling(const std::filesystem::path& p, const char* suffix);

// The file operations the all-or-nothing write is made of (replaceable to test its rollback).
struct FileOps {
  std::function<void(const std::filesystem::path&, const std::string&)> write;  // create/truncate
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<bool(const std::filesystem::path&)> exists;
};
const FileOps& real_file_ops();
void write_all_with(const FileSet& files, const FileOps& ops);
}  // namespace detail

}  // namespace vexel_svg::convert
