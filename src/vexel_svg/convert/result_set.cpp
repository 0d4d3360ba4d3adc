// The one writer of result sets.
#include "vexel_svg/convert/result_set.hpp"

#include <utility>

#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::convert {
namespace fs = std::filesystem;

std::string result_svg(const std::vector<SvgShape>& shapes, double w, double h, bool groups) {
  return build_svg(shapes, w, h, GENERATOR, groups, split::layer_groups);
}

void ResultSet::add(const fs::path& svg, std::string text, const std::vector<SvgShape>& shapes,
                    double w, double h, const std::vector<std::string>& formats) {
  FileSet more = extras(shapes, w, h, svg.stem().string(), output_paths(svg, formats));
  files_.emplace_back(svg, std::move(text));
  for (auto& f : more) files_.push_back(std::move(f));
}

void ResultSet::add(const fs::path& svg, const std::vector<SvgShape>& shapes, double w, double h,
                    const std::vector<std::string>& formats, bool groups) {
  add(svg, result_svg(shapes, w, h, groups), shapes, w, h, formats);
}

void ResultSet::write() const { write_all(files_); }

}  // namespace vexel_svg::convert
