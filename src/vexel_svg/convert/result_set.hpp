#pragma once
// The one writer of result sets. A result is an SVG with the EPS and JPEG files rendered from the
// same shapes and, for an icon sheet, one SVG per icon with its own EPS and JPEG; the conversion
// writes it first, the object editor's save and recolouring write it again. All of them build
// every file in memory here and write the whole set at once, so a set is never left half old,
// half new. Writers that read a result before rewriting it read it here too, and hold its
// write locks (write_lock.hpp) from the read to the write.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg::convert {

// The SVG text of `shapes` (paint order) on a `w` x `h` artboard as results are written: the
// writer's generator, and the shapes in layer groups when `groups`. Raises as `build_svg`.
std::string result_svg(const std::vector<SvgShape>& shapes, double w, double h,
                       bool groups = true);

// A result's SVG text read back to be worked on (opened in the editor, counted, saved,
// recoloured): `read_svg`, then core::ValueError "ukuran artboard tidak valid" for a viewBox
// side that is not finite and "data path berisi angka yang tidak valid" for a point that is not
// (a number too large for a double reads as infinity, which no measure or writer can carry).
SvgDocument read_document(std::string_view svg_text);
// Raises core::ValueError "data path berisi angka yang tidak valid" when a point of `s` (its
// start, an end or a control point) is not finite.
void check_finite(const core::Subpath& s);

// A result set being built: file path -> complete new content, in insertion order, the first
// SVG added being the set's main file.
class ResultSet {
 public:
  // Adds the SVG `svg` holding `text`, then its members of `formats` other than the SVG (see
  // output_paths), rendered from `shapes` on the `w` x `h` artboard and titled with the stem
  // of `svg`: JPEG before EPS. Raises what `extras` raises; the set is unchanged then.
  void add(const std::filesystem::path& svg, std::string text,
           const std::vector<SvgShape>& shapes, double w, double h,
           const std::vector<std::string>& formats);
  // The same with the text `result_svg(shapes, w, h, groups)`.
  void add(const std::filesystem::path& svg, const std::vector<SvgShape>& shapes, double w,
           double h, const std::vector<std::string>& formats, bool groups = true);

  const FileSet& files() const { return files_; }
  // Writes every file of the set or none (write_all), the main SVG placed last.
  void write() const;

 private:
  FileSet files_;
};

}  // namespace vexel_svg::convert
