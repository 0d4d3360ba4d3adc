// The one writer of result sets.
#include "vexel_svg/convert/result_set.hpp"

#include <cmath>
#include <utility>

#include "core/errors.hpp"
#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::convert {
namespace fs = std::filesystem;

SvgDocument read_document(std::string_view svg_text) {
  SvgDocument doc = read_svg(svg_text);
  if (!std::isfinite(doc.width) || !std::isfinite(doc.height))
    throw core::ValueError("ukuran artboard tidak valid");
  for (const SvgShape& sh : doc.shapes)
    for (const core::Subpath& s : sh.subpaths) check_finite(s);
  return doc;
}

void check_finite(const core::Subpath& s) {
  // A coordinate beyond the double range reads as infinity; every later measure and the
  // writer would turn it into garbage or a failure far from its cause.
  auto finite = [](const core::Point& q) { return std::isfinite(q.x) && std::isfinite(q.y); };
  bool ok = finite(s.start);
  // A straight segment is judged by its end point alone; c1 and c2 count only for a curve.
  for (const core::Segment& g : s.segs)
    ok = ok && finite(g.p) && (g.is_line() || (finite(g.c1) && finite(g.c2)));
  if (!ok) throw core::ValueError("data path berisi angka yang tidak valid");
}

std::string result_svg(const std::vector<SvgShape>& shapes, double w, double h, bool groups) {
  return build_svg(shapes, w, h, GENERATOR, groups, split::layer_groups);
}

void ResultSet::add(const fs::path& svg, std::string text, const std::vector<SvgShape>& shapes,
                    double w, double h, const std::vector<std::string>& formats) {
  // The extras are built before files_ is touched, so a throw here leaves the set as it was. With
  // formats {"svg"} output_paths gives one entry and extras returns nothing; with {"svg", "eps"}
  // it gives two and the EPS is made.
  FileSet more = extras(shapes, w, h, svg.stem().string(), output_paths(svg, formats));
  // The SVG goes in ahead of its extras, because write_all places the first entry of the set last.
  files_.emplace_back(svg, std::move(text));
  for (auto& f : more) files_.push_back(std::move(f));
}

void ResultSet::add(const fs::path& svg, const std::vector<SvgShape>& shapes, double w, double h,
                    const std::vector<std::string>& formats, bool groups) {
  // The text is complete before the other add runs, so a failure in result_svg adds nothing
  // either.
  add(svg, result_svg(shapes, w, h, groups), shapes, w, h, formats);
}

void ResultSet::write() const { write_all(files_); }

}  // namespace vexel_svg::convert
