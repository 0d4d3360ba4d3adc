// Opening a result as an editor session; counts and file stamps.
#include "vexel_svg/polish/session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/convert/result_set.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::polish {
namespace fs = std::filesystem;

// Normalising comes first so that a trailing separator cannot leave filename() with an empty name.
std::string detail::path_name(const std::string& path) {
  return batch::normalized(path).filename().string();
}

std::string detail::path_parent(const std::string& path) {
  const fs::path parent = batch::normalized(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

namespace {

// What the editor measures of one object, in artboard units.
struct Measure {
  std::array<double, 4> box{};  // x0, y0, x1, y1 over the outline polygons' points
  double area = 0.0;
  double thickness = 0.0;
};

// A stroke: its closed polyline length times its width, thickness its width. A fill: the
// largest ring's absolute area less that of every other ring (each counts as a hole), at least
// 0, thickness twice that over the largest ring's perimeter.
Measure _measure(const SvgShape& sh) {
  // Holds one polygon per subpath in the same order, so the measuring below works ring by ring.
  std::vector<Polygon> polys;
  for (const core::Subpath& s : sh.subpaths) polys.push_back(_poly(s.start, s.segs));
  Measure m;
  // Seeds the box from the first real point. Starting from the zeros in `box` would pull the
  // artboard origin into the bounds; an object without points keeps the zero box.
  bool first = true;
  for (const Polygon& p : polys) {
    for (const core::Point& q : p) {
      if (first) {
        m.box = {q.x, q.y, q.x, q.y};
        first = false;
      }
      m.box[0] = std::min(m.box[0], q.x);
      m.box[1] = std::min(m.box[1], q.y);
      m.box[2] = std::max(m.box[2], q.x);
      m.box[3] = std::max(m.box[3], q.y);
    }
  }
  // A stroke is measured along its centre line, so the box above is not widened by the stroke
  // width. A closed length of 50 at width 2 gives area 100 and thickness 2.
  if (sh.stroke > 0) {
    double length = 0.0;
    for (const Polygon& p : polys) length += _perimeter(p);
    m.area = length * sh.stroke;
    m.thickness = sh.stroke;
    return m;
  }
  // Without a ring there is no `polys[outer]` to read below. The zero area returned here makes
  // such a fill count as a dot in open_svg.
  if (polys.empty()) return m;
  std::vector<double> signed_area;
  for (const Polygon& p : polys) signed_area.push_back(_area(p));
  // Areas are compared by magnitude, so ring direction does not matter. On a tie the earlier ring
  // stays the outer one.
  std::size_t outer = 0;
  for (std::size_t k = 1; k < polys.size(); ++k)
    if (std::abs(signed_area[k]) > std::abs(signed_area[outer])) outer = k;
  double area = std::abs(signed_area[outer]);
  // An outer ring of 100 with inner rings of 30 and 20 leaves 50. Rings lying side by side are
  // subtracted too, which is why the result is held at 0 or above.
  for (std::size_t k = 0; k < polys.size(); ++k)
    if (k != outer) area -= std::abs(signed_area[k]);
  m.area = std::max(area, 0.0);
  // For a long thin shape this comes close to its width: a 10 by 0.5 bar has area 5 and perimeter
  // 21, giving about 0.48. The lower bound on the perimeter avoids dividing by zero for a ring
  // collapsed to a point.
  m.thickness = 2.0 * m.area / std::max(_perimeter(polys[outer]), 1e-09);
  return m;
}

}  // namespace

std::string stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) core::throw_os_error(errno, path.string());
  // Whole nanoseconds; 128 bits so that no time stamp a file system can hold overflows.
  const __int128 ns = __int128(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Times before 1970 are negative. Negating after the conversion to unsigned is defined for the
  // whole range, and the sign is put back once the digits are written.
  unsigned __int128 mag = ns < 0 ? -(unsigned __int128)ns : (unsigned __int128)ns;
  std::string digits;
  // The digits are built by hand because std::to_string has no 128-bit overload. The body runs at
  // least once, so a zero time still gives "0".
  do {
    digits.insert(digits.begin(), char('0' + int(mag % 10)));
    mag /= 10;
  } while (mag != 0);
  if (ns < 0) digits.insert(digits.begin(), '-');
  // A file changed at 5 s and 7 ns with 120 bytes gives "5000000007:120".
  return digits + ":" + std::to_string(static_cast<long long>(st.st_size));
}

Counts counts_of(std::string_view svg_text) {
  const SvgDocument doc = convert::read_document(svg_text);
  Counts c;
  c.paths = static_cast<long long>(doc.shapes.size());
  std::unordered_set<std::string> colours;
  for (const SvgShape& sh : doc.shapes) {
    c.anchors += count_anchors(sh.subpaths);
    // Upper-casing makes "#ff0000" and "#FF0000" one colour.
    colours.insert(core::ascii_upper(sh.fill));
  }
  c.colors = static_cast<long long>(colours.size());
  return c;
}

Counts counts(const fs::path& path) { return counts_of(core::read_utf8_file(path)); }

core::Json open_svg(const fs::path& path) {
  // Stamp first: see the header.
  const std::string st = stamp(path);
  const SvgDocument doc = convert::read_document(core::read_utf8_file(path));
  const double w = doc.width, h = doc.height;
  // A viewBox of 2000 by 500 gives a unit of 2, so lengths scale by 2 and areas by 4 when
  // thresholds are turned into artboard units.
  const double unit = std::max(w, h) / 1000.0;
  // Written as a negated test so that NaN is refused along with zero.
  if (!(unit > 0)) throw core::ValueError("viewBox berukuran nol");
  // From here the index in `objs` is the identity of an object: the rows, the candidates and the
  // path elements build their ids from it, so the order must not change below.
  const std::vector<SvgShape> objs = objects(doc.shapes);
  const std::size_t n = objs.size();

  std::vector<LayerGroup> groups;
  // Grouping needs at least two objects. A drawing with one object or none still gets a single
  // group, so the page has a group 0 to show.
  if (n > 1) {
    groups = split::layer_groups(objs, w, h);
  } else {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(i);
    groups.emplace_back("artwork", all);
  }
  // Turns the group lists round into a lookup by object. An object that no group lists keeps group
  // 0, and one listed twice takes the later group.
  std::vector<long long> group_of(n, 0);
  for (std::size_t k = 0; k < groups.size(); ++k)
    for (std::size_t i : groups[k].second)
      if (i < n) group_of[i] = static_cast<long long>(k);

  core::Json rows = core::Json::array();
  core::Json candidates = core::Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const SvgShape& ob = objs[i];
    const Measure m = _measure(ob);
    const std::string id = "o" + std::to_string(i);
    std::string why;
    // Only fills can be clean-up candidates; a thin stroke is thin on purpose.
    if (!(ob.stroke > 0)) {
      // With a unit of 2, an area below 16 is a dot, and otherwise a thickness below 1.6 with an
      // area below 160 is a splinter. The dot test goes first, so a fill meeting both gets one
      // reason.
      if (m.area < (DOT * unit) * (DOT * unit)) why = "titik kecil";
      else if (m.thickness < SPLINTER_W * unit && m.area < SPLINTER_AREA * unit * unit)
        why = "serpihan tipis";
    }
    long long anchors = 0;
    // Counts the stored segments, whereas counts_of asks count_anchors, so the rows need not add
    // up to the total of a job row.
    for (const core::Subpath& s : ob.subpaths) anchors += static_cast<long long>(s.segs.size());
    core::Json box = core::Json::array();
    for (double v : m.box) box.push_back(core::round_n(v, 2));
    core::Json row = core::Json::object();
    row["id"] = id;
    row["fill"] = ob.fill;
    row["group"] = group_of[i];
    row["anchors"] = anchors;
    row["box"] = std::move(box);
    // Area goes out in squared editor units, unlike the box, which stays in artboard units: 160 at
    // a unit of 2 becomes 40.
    row["area"] = core::round_n(m.area / unit / unit, 1);
    row["stroke"] = ob.stroke > 0;
    rows.push_back(std::move(row));
    if (!why.empty()) candidates.push_back(core::Json{{"id", id}, {"why", why}});
  }

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    core::float_text(w) + " " + core::float_text(h) + "\">";
  core::Json names = core::Json::array();
  // Paths are written group by group, so the painting order of the preview follows the groups,
  // while the ids keep the object indices.
  for (std::size_t k = 0; k < groups.size(); ++k) {
    names.push_back(groups[k].first);
    svg += "<g id=\"g" + std::to_string(k) + "\" data-name=\"" + groups[k].first + "\">";
    for (std::size_t i : groups[k].second) {
      const SvgShape& ob = objs.at(i);
      svg += "<path id=\"o" + std::to_string(i) + "\" d=\"";
      // The single colour of a shape is stored in `fill` even for a stroke, so here it goes into
      // the stroke attribute and the fill is switched off.
      if (ob.stroke > 0) {
        svg += path_data(ob.subpaths, 100, true) + "\" fill=\"none\" stroke=\"" + ob.fill +
               "\" stroke-width=\"" + core::float_text(ob.stroke) +
               "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
      } else {
        svg += path_data(ob.subpaths) + "\" fill=\"" + ob.fill + "\"";
        // With several rings the even-odd rule keeps holes open whatever direction they run in.
        if (ob.subpaths.size() > 1) svg += " fill-rule=\"evenodd\"";
        svg += "/>";
      }
    }
    svg += "</g>";
  }
  svg += "</svg>";

  const std::string text = path.string();
  core::Json out = core::Json::object();
  out["ok"] = true;
  out["w"] = w;
  out["h"] = h;
  out["unit"] = unit;
  out["stamp"] = st;
  out["svg"] = std::move(svg);
  out["objects"] = std::move(rows);
  out["groups"] = std::move(names);
  out["candidates"] = std::move(candidates);
  out["file"] = detail::path_name(text);
  out["folder"] = detail::path_parent(text);
  return out;
}

}  // namespace vexel_svg::polish
