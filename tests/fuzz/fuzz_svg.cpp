// Reading SVG text and path data on hostile input: `read_svg`, `_subpaths` and the editor's
// `polish::_parse` give a result or raise one of the program's errors. A document read with
// finite numbers only, written again by `build_svg`, reads back to the same shapes: the same
// paints and, shape by shape, the same path data (a filled ring left open comes back closed by
// an explicit line, which is how its "z" reads).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "vexel_svg/polish/objects.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace {

using vexel_svg::SvgShape;

bool finite(const core::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool finite(const std::vector<SvgShape>& shapes) {
  for (const auto& sh : shapes) {
    if (!std::isfinite(sh.stroke)) return false;
    for (const auto& sp : sh.subpaths) {
      if (!finite(sp.start)) return false;
      for (const auto& s : sp.segs)
        if (!finite(s.p) || (s.is_cubic() && (!finite(s.c1) || !finite(s.c2)))) return false;
    }
  }
  return true;
}

// The written form of each shape that `build_svg` writes: paint, stroke width and path data.
struct Written {
  std::string fill;
  double stroke;
  std::string d;
  bool operator==(const Written&) const = default;
};

std::vector<Written> written(const std::vector<SvgShape>& shapes) {
  std::vector<Written> out;
  for (const auto& sh : shapes) {
    const bool stroked = sh.stroke > 0;
    std::string d = vexel_svg::path_data(sh.subpaths, 100, stroked);
    if (d.empty()) continue;  // a shape left without drawn subpaths is not written
    out.push_back({sh.fill, stroked ? sh.stroke : 0.0, d});
  }
  return out;
}

// The shapes as a reader of their written form sees them: the "z" that ends a filled ring
// whose last point is not its start becomes that ring's explicit closing line.
std::vector<SvgShape> as_read_back(std::vector<SvgShape> shapes) {
  for (auto& sh : shapes) {
    if (sh.stroke > 0) continue;
    for (auto& sp : sh.subpaths)
      if (!sp.segs.empty() && !vexel_svg::is_closed(sp.start, sp.segs))
        sp.segs.push_back(core::Segment::line(sp.start));
  }
  return shapes;
}

void round_trip(const vexel_svg::SvgDocument& doc) {
  if (!finite(doc.shapes) || !std::isfinite(doc.width) || !std::isfinite(doc.height)) return;
  std::vector<Written> before;
  std::string text;
  // Finite numbers can still be beyond what the writer's hundredths hold: its error is an answer.
  if (!fuzzing::answers("path_data", [&] { before = written(as_read_back(doc.shapes)); })) return;
  if (!fuzzing::answers("build_svg", [&] { text = vexel_svg::build_svg(doc.shapes, doc.width, doc.height); }))
    return;
  vexel_svg::SvgDocument again;
  if (!fuzzing::answers("read_svg", [&] { again = vexel_svg::read_svg(text); }))
    fuzzing::fail("build_svg wrote a document read_svg refuses:\n" + text);
  std::vector<Written> after;
  if (!fuzzing::answers("path_data", [&] { after = written(again.shapes); }))
    fuzzing::fail("a document written by build_svg reads back to data path_data refuses");
  if (after != before) {
    std::string was, now;
    for (const auto& w : before) was += w.fill + " " + std::to_string(w.stroke) + " " + w.d + "\n";
    for (const auto& w : after) now += w.fill + " " + std::to_string(w.stroke) + " " + w.d + "\n";
    fuzzing::fail("a written document reads back to other shapes:\n" + was + "became\n" + now);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vexel_svg::SvgDocument doc;
  if (fuzzing::answers("read_svg", [&] { doc = vexel_svg::read_svg(text); })) round_trip(doc);
  fuzzing::answers("_subpaths", [&] { vexel_svg::_subpaths(text); });
  std::vector<core::Subpath> parsed;
  if (fuzzing::answers("polish::_parse", [&] { parsed = vexel_svg::polish::_parse(text); })) {
    for (const auto& sp : parsed) {
      FUZZ_CHECK(!sp.segs.empty(), "_parse kept a subpath without segments");
      FUZZ_CHECK(finite(sp.start), "_parse kept a coordinate that is not finite");
      for (const auto& s : sp.segs)
        FUZZ_CHECK(finite(s.p) && finite(s.c1) && finite(s.c2), "_parse kept a coordinate that is not finite");
    }
  }
  return 0;
}
