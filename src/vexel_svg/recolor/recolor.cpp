// Recolouring a result and its sibling files.
#include "vexel_svg/recolor/recolor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/convert/result_set.hpp"
#include "vexel_svg/convert/write_lock.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::recolor {
namespace fs = std::filesystem;

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

SvgDocument read(const fs::path& p) { return read_svg(core::read_utf8_file(p)); }

}  // namespace

bool HEX(const std::string& s) {
  return s.size() == 7 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), is_hex_digit);
}

std::vector<ColourCount> colours(const fs::path& svg_path) {
  const SvgDocument doc = read(svg_path);
  std::vector<ColourCount> out;
  std::unordered_map<std::string, std::size_t> at;
  for (const SvgShape& sh : doc.shapes) {
    auto [it, fresh] = at.emplace(sh.fill, out.size());
    if (fresh) out.push_back({sh.fill, 0});
    ++out[it->second].paths;
  }
  // Stable: equal counts keep paint order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ColourCount& a, const ColourCount& b) { return a.paths > b.paths; });
  return out;
}

ColourMapping similar_map(const fs::path& svg_path, double de) {
  const std::vector<ColourCount> list = colours(svg_path);
  std::vector<std::array<float, 3>> lab;
  for (const ColourCount& c : list) {
    // The reader hands out "#RRGGBB" only; anything else is refused before it is indexed.
    if (!HEX(c.fill)) throw core::ValueError("not a colour: " + c.fill);
    auto channel = [&](int k) {
      return float(hex_value(c.fill[1 + 2 * k]) * 16 + hex_value(c.fill[2 + 2 * k]));
    };
    lab.push_back(tracer::srgb_to_lab(channel(0), channel(1), channel(2)));
  }
  ColourMapping out;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    bool merged = false;
    for (std::size_t k : kept) {
      const float d0 = lab[i][0] - lab[k][0], d1 = lab[i][1] - lab[k][1],
                  d2 = lab[i][2] - lab[k][2];
      const float d = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
      if (double(d) < de) {
        out.emplace_back(list[i].fill, list[k].fill);
        merged = true;
        break;
      }
    }
    if (!merged) kept.push_back(i);
  }
  return out;
}

namespace {
// Adds to `set` the SVG `svg` rebuilt with every fill found in `mapping` (upper-case keys,
// already cleaned) replaced, then the new bytes of its companions that exist already (JPEG
// before EPS), rendered from the recoloured shapes. Writes nothing. Raises the errors of
// convert::read_document (a number beyond the double range among them).
void add_recoloured(convert::ResultSet& set, const fs::path& svg, const ColourMapping& mapping) {
  SvgDocument doc = convert::read_document(core::read_utf8_file(svg));
  std::unordered_map<std::string, std::string> to;
  for (const auto& [a, b] : mapping) to[a] = b;
  for (SvgShape& sh : doc.shapes)
    if (auto it = to.find(core::ascii_upper(sh.fill)); it != to.end()) sh.fill = it->second;

  // Only companions that are there already take part; none is ever made.
  std::vector<std::string> formats{"svg"};
  for (const char* fmt : {"eps", "jpg"}) {
    fs::path p = svg;
    p.replace_extension(std::string(".") + fmt);
    std::error_code ec;
    if (fs::exists(p, ec)) formats.push_back(fmt);
  }
  set.add(svg, doc.shapes, doc.width, doc.height, formats);
}
}  // namespace

std::vector<fs::path> icon_svgs(const fs::path& svg_path) {
  const fs::path folder = convert::icon_folder(svg_path);
  const std::string prefix = core::ascii_lower(svg_path.stem().string()) + "_";
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::ascii_lower(it->path().filename().string());
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".svg") != 0)
      continue;
    std::error_code fe;
    if (fs::is_regular_file(it->path(), fe)) out.push_back(it->path());
  }
  // Letter case ignored first; the exact text decides between names equal but for case, so
  // the order never depends on the folder listing.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    const std::string la = core::ascii_lower(a.string()), lb = core::ascii_lower(b.string());
    return la != lb ? la < lb : a.string() < b.string();
  });
  return out;
}

std::size_t recolor(const fs::path& svg_path, const ColourMapping& mapping) {
  ColourMapping clean;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& [a, b] : mapping) {
    if (!HEX(a) || !HEX(b)) continue;
    const std::string old = core::ascii_upper(a), now = core::ascii_upper(b);
    if (auto it = at.find(old); it != at.end()) {
      clean[it->second].second = now;
    } else {
      at.emplace(old, clean.size());
      clean.emplace_back(old, now);
    }
  }
  if (clean.empty()) return 0;

  const convert::WriteGuard guard({svg_path});
  convert::ResultSet set;
  add_recoloured(set, svg_path, clean);
  for (const fs::path& icon : icon_svgs(svg_path)) add_recoloured(set, icon, clean);
  set.write();
  return set.files().size();
}

}  // namespace vexel_svg::recolor
