/*
 * Turns shapes into the text of an SVG document. Coordinates become integer hundredths first;
 * path_commands takes the steps between those rounded positions, and command_token and path_data
 * print them. The tests for whether a subpath draws or closes work on the same rounded values, so
 * pruning, counting and writing agree. build_svg runs the whole chain: pruning and path texts are
 * made in parallel, then classes are numbered in one serial pass because the numbers depend on
 * shape order.
 */
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/svg/svgwriter_detail.hpp"

#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"

namespace vexel_svg {

namespace {

using i128 = __int128;

// Relative steps and merged runs are differences and sums of 64-bit hundredths; on coordinates
// far beyond any artboard they could wrap, so they are checked instead.
int64_t checked_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw core::OverflowError("path coordinate too large");
  return r;
}
int64_t checked_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw core::OverflowError("path coordinate too large");
  return r;
}

PathCommand make(char letter, std::initializer_list<int64_t> vals) {
  PathCommand c;
  c.letter = letter;
  // There is no bound check here: the longest command, 'c', passes six values.
  for (int64_t x : vals) c.v[c.n++] = x;
  return c;
}

// Prints without trailing zeros: 300 gives "3", -1250 gives "-12.5" and 5 gives "0.05".
void append_num(std::string& out, int64_t h) {
  // Work on the magnitude as unsigned so the most negative value has one too.
  uint64_t mag = h < 0 ? 0 - static_cast<uint64_t>(h) : static_cast<uint64_t>(h);
  if (h < 0) out += '-';
  out += std::to_string(mag / 100);
  unsigned frac = static_cast<unsigned>(mag % 100);
  if (frac != 0) {
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
  }
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Positions, closing tests and printed sizes share this one rounding, so points that round alike
// count as the same point.
int64_t hundredths(double v) { return core::to_int64(core::rhe(v * 100.0)); }

std::string hundredths_text(int64_t h) {
  std::string s;
  append_num(s, h);
  return s;
}

// A minus sign already separates two numbers, so the comma is left out before it: "1", "-2", "3"
// give "1-2,3". An empty list throws from at(0).
std::string _join(const std::vector<std::string>& nums) {
  std::string out = nums.at(0);
  for (size_t i = 1; i < nums.size(); ++i) {
    if (nums[i].empty() || nums[i][0] != '-') out += ',';
    out += nums[i];
  }
  return out;
}

// True when both steps point nearly the same way: the sine of the angle between them, |cross| /
// (|a| |b|), is at most 0.002. Reversed, perpendicular and zero steps fail on the dot product. For
// a = (1000, 1000), b = (1000, 1002) gives cross 2000 against a bound near 4004 and passes, while
// b = (1000, 1005) gives 5000 against about 4010 and fails. For short steps the bound floors to 0,
// so only exactly parallel ones pass.
bool _collinear(std::array<int64_t, 2> a, std::array<int64_t, 2> b) {
  i128 dot = i128(a[0]) * b[0] + i128(a[1]) * b[1];
  if (dot <= 0) return false;
  i128 cross = i128(a[0]) * b[1] - i128(a[1]) * b[0];
  using u128 = unsigned __int128;
  // Each square can reach 2^126, so their sum can reach 2^127, one more than a signed 128-bit
  // value holds.
  u128 la = u128(i128(a[0]) * a[0]) + u128(i128(a[1]) * a[1]);
  u128 lb = u128(i128(b[0]) * b[0]) + u128(i128(b[1]) * b[1]);
  u128 prod;
  double p;
  if (__builtin_mul_overflow(la, lb, &prod))
    p = static_cast<double>(la) * static_cast<double>(lb);  // beyond 128 bits: near enough
  else
    p = static_cast<double>(prod);
  double bound = 0.002 * std::sqrt(p);
  // |cross| is an integer, so comparing it with the bound equals comparing with its floor.
  u128 mag = cross < 0 ? u128(-cross) : u128(cross);
  return mag <= static_cast<u128>(std::floor(bound));
}

// Steps are differences of rounded absolute positions, not rounded differences, so errors do not
// build up along the path. With x at 0, 0.004, 0.008 and 0.012 the positions round to 0, 0, 1 and
// 1, giving one step of 1; rounding each 0.004 step by itself would lose the movement.
CommandList path_commands(const core::Point& start, const std::vector<core::Segment>& segs,
                          bool closed) {
  CommandList out;
  out.reserve(segs.size() + 2);
  int64_t cx = hundredths(start.x), cy = hundredths(start.y);
  out.push_back(make('M', {cx, cy}));
  for (const core::Segment& s : segs) {
    if (s.kind == 'C') {
      int64_t x1 = hundredths(s.c1.x), y1 = hundredths(s.c1.y);
      int64_t x2 = hundredths(s.c2.x), y2 = hundredths(s.c2.y);
      int64_t ex = hundredths(s.p.x), ey = hundredths(s.p.y);
      PathCommand c = make('c', {checked_sub(x1, cx), checked_sub(y1, cy), checked_sub(x2, cx),
                                 checked_sub(y2, cy), checked_sub(ex, cx), checked_sub(ey, cy)});
      // A cubic disappears only when its handles and its end all round to the current point; a
      // loop that returns to its start still has handles away from it and is kept.
      bool any = false;
      for (int i = 0; i < 6; ++i) any = any || c.v[i] != 0;
      if (any) out.push_back(c);
      cx = ex;
      cy = ey;
      continue;
    }
    int64_t px = hundredths(s.p.x), py = hundredths(s.p.y);
    int64_t dx = checked_sub(px, cx), dy = checked_sub(py, cy);
    cx = px;
    cy = py;
    if (dx == 0 && dy == 0) continue;  // a zero move disappears
    // The 'M' pushed first guarantees an element here. A push_back may invalidate this reference,
    // so each branch below that pushes does not touch it afterwards.
    PathCommand& last = out.back();
    if (dy == 0 || dx == 0) {
      char letter = dy == 0 ? 'h' : 'v';
      int64_t d = dy == 0 ? dx : dy;
      // Only steps in the same direction merge. Joining 500 and -300 into 200 would lose the
      // furthest point reached, which shows on a stroke.
      if (last.letter == letter && (last.v[0] > 0) == (d > 0)) {
        last.v[0] = checked_add(last.v[0], d);
        continue;
      }
      out.push_back(make(letter, {d}));
      continue;
    }
    // The new step is compared with the whole merged run so far. Because the steps are added
    // exactly, the merged line still ends on the rounded point.
    if (last.letter == 'l' && _collinear({last.v[0], last.v[1]}, {dx, dy})) {
      last.v[0] = checked_add(last.v[0], dx);
      last.v[1] = checked_add(last.v[1], dy);
      continue;
    }
    out.push_back(make('l', {dx, dy}));
  }
  if (closed) out.push_back(make('z', {}));
  return out;
}

// Expects the list to end in 'z', as path_commands gives it for a closed path. Below three
// commands there is at most one step between 'M' and 'z', or none. Any cubic counts as drawing; a
// path of straight lines must enclose area, so one that goes out and back along itself is
// rejected.
bool draws(const CommandList& cmds) {
  if (cmds.size() < 3) return false;
  for (const PathCommand& c : cmds)
    if (c.letter == 'c') return true;
  // Positions are relative to the start, so the closing edge back to (0, 0) would add nothing and
  // needs no term. Steps h 500, v 300 sum to 500 * 300 = 150000, twice the triangle's area.
  int64_t x = 0, y = 0;
  i128 twice_area = 0;
  for (size_t i = 1; i + 1 < cmds.size(); ++i) {
    const PathCommand& c = cmds[i];
    int64_t dx = 0, dy = 0;
    if (c.letter == 'h') dx = c.v[0];
    else if (c.letter == 'v') dy = c.v[0];
    else if (c.letter == 'l') dx = c.v[0], dy = c.v[1];
    i128 term = i128(x) * dy - i128(y) * dx;
    if (__builtin_add_overflow(twice_area, term, &twice_area))
      throw core::OverflowError("path coordinate too large");
    x = checked_add(x, dx);
    y = checked_add(y, dy);
  }
  return twice_area != 0;
}

std::string command_token(const PathCommand& cmd) {
  std::string t(1, cmd.letter);
  for (int i = 0; i < cmd.n; ++i) {
    // The letter separates the first number and a minus sign separates later ones, so an 'l' of
    // 150, -20 becomes "l1.5-0.2".
    if (i > 0 && cmd.v[i] >= 0) t += ',';
    append_num(t, cmd.v[i]);
  }
  return t;
}

std::string path_data(const std::vector<core::Subpath>& subpaths, int wrap, bool stroke) {
  std::vector<std::string> lines;
  std::string cur;
  for (const core::Subpath& sp : subpaths) {
    // A filled outline is always closed, but a stroke gets its 'z' only when its ends meet after
    // rounding; otherwise the 'z' would paint an extra side.
    bool closed = !stroke || is_closed(sp.start, sp.segs);
    CommandList cmds = path_commands(sp.start, sp.segs, closed);
    if (!stroke && !draws(cmds)) continue;
    // This leaves out only strokes without segments. If every step rounds away, the ends coincide,
    // so 'M' and 'z' remain and the subpath is kept.
    if (stroke && cmds.size() < 2) continue;
    for (const PathCommand& c : cmds) {
      std::string t = command_token(c);
      // Lines break only between commands, never inside a number. A command longer than `wrap`
      // gets a line of its own, and a `wrap` of 0 or less puts each command on its own line.
      if (!cur.empty() && cur.size() + t.size() > static_cast<size_t>(std::max(wrap, 0))) {
        lines.push_back(std::move(cur));
        cur = std::move(t);
      } else {
        cur += t;
      }
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n\t\t";
    out += lines[i];
  }
  return out;
}

bool is_closed(const core::Point& start, const std::vector<core::Segment>& segs) {
  if (segs.empty()) return false;
  const core::Point& e = segs.back().end();
  return hundredths(e.x) == hundredths(start.x) && hundredths(e.y) == hundredths(start.y);
}

// Passes true for `closed` whatever the ends are, since draws needs the final 'z'.
bool drawable(const core::Point& start, const std::vector<core::Segment>& segs) {
  return draws(path_commands(start, segs, true));
}

std::vector<core::Subpath> prune_subpaths(const std::vector<core::Subpath>& subpaths) {
  std::vector<core::Subpath> out;
  for (const core::Subpath& sp : subpaths)
    if (drawable(sp.start, sp.segs)) out.push_back(sp);
  return out;
}

// Counts commands after merging, less the 'M' and the 'z': a rectangle written as M h v h v z
// gives 4. Subpaths that draw nothing count as 0.
long long count_anchors(const std::vector<core::Subpath>& subpaths) {
  long long total = 0;
  for (const core::Subpath& sp : subpaths) {
    CommandList cmds = path_commands(sp.start, sp.segs, true);
    if (draws(cmds)) total += static_cast<long long>(cmds.size()) - 2;
  }
  return total;
}

namespace detail {

// The result is exactly '#' and six of 0-9 or A-F, so build_svg can put it into class rules
// without escaping and rely on its fixed length in class keys.
std::string checked_fill(std::string_view fill) {
  bool ok = fill.size() == 7 && fill[0] == '#';
  for (size_t i = 1; ok && i < 7; ++i) ok = is_hex(fill[i]);
  if (!ok)
    throw core::ValueError("invalid colour " + core::quoted_text(std::string(fill)) +
                           ": expected '#' and six hexadecimal digits");
  std::string up(fill);
  for (char& c : up)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return up;
}

// Tabs and line breaks become character references because an XML parser would turn them into
// spaces inside an attribute. The hyphen test looks at the output, not the input, so of three
// hyphens in a row only the second is replaced. Bytes of non-ASCII characters pass through
// unchanged.
std::string xml_escape(std::string_view s, bool in_comment) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '-':
        // A comment may not hold "--"; break every such pair.
        if (in_comment && !out.empty() && out.back() == '-')
          out += "&#45;";
        else
          out += '-';
        break;
      default:
        // Other control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20) out += '_';
        else out += c;
    }
  }
  return out;
}

}  // namespace detail

std::string build_svg(const std::vector<SvgShape>& shapes, double width, double height,
                      const std::string& generator, bool groups, const LayerGrouper& grouper) {
  // Every shape's pruning and path text depend on that shape alone, so shapes are handled side
  // by side; an error is that of the first shape a plain loop meets (parallel_ranges keeps
  // it), pruning before any text as in one loop over the shapes and then another.
  constexpr std::size_t GRAIN = 64;
  std::vector<SvgShape> pruned(shapes.size());
  core::parallel_ranges(shapes.size(), GRAIN, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const SvgShape& s = shapes[i];
      // Stroked shapes skip the pruning: a straight centre line encloses no area and would be
      // dropped as not drawing.
      pruned[i] = SvgShape{s.fill, s.stroke > 0 ? s.subpaths : prune_subpaths(s.subpaths), s.stroke};
    }
  });
  std::vector<SvgShape> kept;
  kept.reserve(pruned.size());
  // Removing emptied shapes shifts positions, so from here on indices, including those the grouper
  // returns, refer to `kept` and not to `shapes`.
  for (SvgShape& s : pruned)
    if (!s.subpaths.empty()) kept.push_back(std::move(s));
  pruned = {};
  const bool grouped = groups && kept.size() > 1 && grouper;

  // Per shape: its class key (the upper-cased fill, stroked or not, fill rule, stroke width)
  // and its path element's text after the class name, indented for its group when grouped.
  struct Written {
    std::string key, fill, width, tail;
    bool stroked = false, evenodd = false;
  };
  std::vector<Written> written(kept.size());
  const auto write = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const SvgShape& s = kept[i];
      Written& w = written[i];
      w.fill = detail::checked_fill(s.fill);
      std::string data;
      if (s.stroke > 0) {
        w.stroked = true;
        // The rounded text goes into the class key, so widths of 2.499 and 2.501 both become "2.5"
        // and share a class.
        w.width = hundredths_text(hundredths(s.stroke));
        data = path_data(s.subpaths, 100, true);
      } else {
        // Counted after pruning, so a shape left with one ring gets a class without the even-odd
        // rule.
        w.evenodd = s.subpaths.size() > 1;
        data = path_data(s.subpaths);
      }
      // The fill has seven characters, so the key is read back one way only.
      w.key = w.fill + (w.stroked ? 'S' : 'F') + (w.evenodd ? 'E' : 'N') + w.width;
      // Starts with the quote that ends the class attribute, because the class name is not known
      // until the serial numbering below.
      const std::string tail = "\" d=\"" + data + "\"/>";
      if (!grouped) {
        w.tail = tail;
        continue;
      }
      // A member line is indented by one tab, its continuation lines by one more.
      w.tail.reserve(tail.size() + tail.size() / 64);
      for (char c : tail) {
        w.tail += c;
        if (c == '\n') w.tail += '\t';
      }
    }
  };
  // The grouping reads the kept shapes alone: it is worked out while the texts are written.
  // Its error comes only after every shape's, as in a plain run that groups last.
  std::vector<LayerGroup> gs;
  // Both tasks only read `kept`; one fills `written` and the other `gs`, so they share no output.
  core::parallel_for(grouped ? 2 : 1, [&](int task) {
    if (task == 1) {
      gs = grouper(kept, width, height);
      return;
    }
    const core::LendIdleThreads lend;
    core::parallel_ranges(kept.size(), GRAIN, write);
  });

  // Insertion-ordered class table, numbered by first use.
  std::unordered_map<std::string, std::size_t> class_at;
  std::vector<std::string> style_lines, paths(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Written& w = written[i];
    // The table's size is read before the insertion, so new keys get 0, 1, 2 and so on, while a
    // known key keeps its number and adds no rule.
    const auto [it, fresh] = class_at.try_emplace(w.key, class_at.size());
    const std::string name = "st" + std::to_string(it->second);
    if (fresh) {
      if (w.stroked)
        style_lines.push_back("\t." + name + "{fill:none;stroke:" + w.fill + ";stroke-width:" +
                              w.width +
                              ";stroke-linecap:round;stroke-linejoin:round;stroke-miterlimit:10;}");
      else
        style_lines.push_back("\t." + name + "{" +
                              (w.evenodd ? "fill-rule:evenodd;clip-rule:evenodd;" : "") +
                              "fill:" + w.fill + ";}");
    }
    paths[i] = (grouped ? "\t<path class=\"" : "<path class=\"") + name + w.tail;
  }
  written = {};

  std::vector<std::string> body;
  if (grouped) {
    std::vector<char> seen(kept.size(), 0);
    for (const LayerGroup& g : gs) {
      body.push_back("<g id=\"" + detail::xml_escape(g.first) + "\">");
      for (size_t idx : g.second) {
        // The range test must come before `seen` is read. A repeated index would otherwise push a
        // text that has already been moved out.
        if (idx >= kept.size() || seen[idx])
          throw core::ValueError("layer groups must hold every shape exactly once");
        seen[idx] = 1;
        body.push_back(std::move(paths[idx]));
      }
      body.push_back("</g>");
    }
    // Catches shapes that no group named, which would otherwise vanish from the document.
    for (char s : seen)
      if (!s) throw core::ValueError("layer groups must hold every shape exactly once");
  } else {
    body = std::move(paths);
  }

  std::string W = hundredths_text(hundredths(width)), H = hundredths_text(hundredths(height));
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<!-- Generator: " + detail::xml_escape(generator, true) + " -->\n";
  out += "<svg version=\"1.1\" id=\"Layer_1\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" x=\"0px\" y=\"0px\"\n";
  out += "\t viewBox=\"0 0 " + W + " " + H + "\" style=\"enable-background:new 0 0 " + W + " " +
         H + ";\" xml:space=\"preserve\">\n";
  // The extra 64 bytes cover the style tags and the closing svg tag, and each line adds one for
  // its newline, so the appends below need no reallocation.
  std::size_t size = out.size() + 64;
  for (const std::string& l : style_lines) size += l.size() + 1;
  for (const std::string& l : body) size += l.size() + 1;
  out.reserve(size);
  // With no shapes kept there are no classes, and the style block is left out.
  if (!style_lines.empty()) {
    out += "<style type=\"text/css\">\n";
    for (const std::string& l : style_lines) (out += l) += '\n';
    out += "</style>\n";
  }
  for (const std::string& l : body) (out += l) += '\n';
  out += "</svg>\n";
  return out;
}

}  // namespace vexel_svg
