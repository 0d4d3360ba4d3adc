// Reading SVG text and path data on hostile input: `read_svg`, `read_path_data` and the editor's
// `polish::_parse` give a result or raise one of the program's errors, and documents written
// by `build_svg` read back to the same shapes.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace {

using vexel_svg::SvgShape;

bool finite(const core::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Coordinates up to ten million units: there a double holds every hundredth with room to
// spare, also as the sum of many relative steps, so the written text can be read back exactly.
// (Far beyond any artboard; larger ones are read and written, just not to the hundredth.)
constexpr double HELD = 1e7;
bool held(double v) { return std::isfinite(v) && std::fabs(v) <= HELD; }
bool held(const core::Point& p) { return held(p.x) && held(p.y); }

bool held(const std::vector<SvgShape>& shapes) {
  for (const auto& sh : shapes) {
    if (!std::isfinite(sh.stroke)) return false;
    for (const auto& sp : sh.subpaths) {
      if (!held(sp.start)) return false;
      for (const auto& s : sp.segs)
        if (!held(s.p) || (s.is_cubic() && (!held(s.c1) || !held(s.c2)))) return false;
    }
  }
  return true;
}

// A document read with numbers of a sane size: written by `build_svg` it reads back, and after
// two rounds writing and reading change nothing. (The first rounds may: a "z" that ends a
// filled ring off its start reads as an explicit closing line; a stroked dot "M x,y z" reads as
// a subpath without segments, which is written as empty path data, which reads as no shape.)
void round_trip(const vexel_svg::SvgDocument& doc) {
  if (!held(doc.shapes) || !held(doc.width) || !held(doc.height)) return;
  // Sane numbers can still be beyond what the writer's hundredths hold: its error is an answer.
  std::string first;
  if (!fuzzing::answers("build_svg", [&] { first = vexel_svg::build_svg(doc.shapes, doc.width, doc.height); }))
    return;
  std::string text = first;
  std::string again;
  for (int round = 0; round < 3; ++round) {
    vexel_svg::SvgDocument read;
    if (!fuzzing::answers("read_svg", [&] { read = vexel_svg::read_svg(text); }))
      fuzzing::fail("build_svg wrote a document read_svg refuses:\n" + text);
    if (!fuzzing::answers("build_svg", [&] { again = vexel_svg::build_svg(read.shapes, read.width, read.height); }))
      fuzzing::fail("a document written by build_svg reads back to shapes it cannot write:\n" + text);
    if (round == 2 && again != text)
      fuzzing::fail("writing and reading changed a document:\n" + text + "\nbecame\n" + again +
                    "\nfirst written as\n" + first);
    text = again;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vexel_svg::SvgDocument doc;
  if (fuzzing::answers("read_svg", [&] { doc = vexel_svg::read_svg(text); })) round_trip(doc);
  fuzzing::answers("read_path_data", [&] { vexel_svg::read_path_data(text); });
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
