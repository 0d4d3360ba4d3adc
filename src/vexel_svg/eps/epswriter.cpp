/*
 * Serialises filled and stroked shapes as EPS text, and can pack such text with a TIFF behind a
 * binary header. Coordinates become integer hundredths, pass through the shared path encoder and
 * come out as tokens built on the short operators that the prolog defines. For each shape the
 * colour is written first, then the path, then the painting operator, because painting consumes
 * the current path. Tokens are wrapped into lines only between whole commands.
 */
#include "vexel_svg/eps/epswriter.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg {

namespace detail {

std::string ps_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() == 200) break;
    unsigned char u = static_cast<unsigned char>(c);
    // One "_" per character outside printable ASCII. UTF-8 continuation bytes belong to the
    // character their lead byte started, so they add nothing of their own.
    if ((u & 0xC0) == 0x80) continue;
    // Control characters are replaced as well, so a line feed in a title cannot end the comment
    // line and start another.
    out += (u < 32 || u > 126) ? '_' : c;
  }
  return out.empty() ? "untitled" : out;
}

// Tries 2, 3, then 4 decimals for each channel. For 128, two decimals give 0.51, which comes back
// as 130.05 and is too far off; three give 0.502, which comes back as 128.01 and is taken.
std::string eps_colour(std::string_view fill) {
  std::string f = checked_fill(fill);
  std::string out;
  for (int ch = 0; ch < 3; ++ch) {
    int v = std::stoi(f.substr(1 + 2 * ch, 2), nullptr, 16);
    int d = 2;
    double p = 100.0, n = 0.0;
    for (;; ++d, p *= 10.0) {
      // Rounding up keeps the written value from falling below the channel; the 1e-9 stops
      // floating-point noise from lifting an exact result, such as 20 for channel 51, to the next
      // step.
      n = std::ceil(v / 255.0 * p - 1e-9) + 0.0;  // a whole number: never "-0"
      if (n * 255.0 / p - v < 0.25 || d == 4) break;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", d, n / p);
    std::string t = buf;
    // The text has a decimal point here, since d is at least 2, so only decimals are stripped:
    // "1.00" becomes "1." and then "1".
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    if (ch > 0) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace detail

namespace {

// Whole units, rounded up, of a size in hundredths.
int64_t ceil_hundredths(int64_t q) { return q / 100 + (q % 100 > 0 ? 1 : 0); }

// Negated and flipped y values, checked like the encoder's own steps.
int64_t flip(int64_t base, int64_t v) {
  int64_t r;
  if (__builtin_sub_overflow(base, v, &r)) throw core::OverflowError("path coordinate too large");
  return r;
}

// Only the opening move is absolute, so its y is subtracted from the artboard height; the later
// commands are relative and their y is just negated. With a height of 100, a start at y = 30 is
// written as 70, and a step of +5 as -5.
std::vector<std::string> path_tokens(const std::vector<core::Subpath>& subpaths,
                                     int64_t height_q, bool stroke) {
  std::vector<std::string> toks;
  for (const core::Subpath& sp : subpaths) {
    // A fill treats its subpaths as closed; a stroke closes one only if its ends meet, or an open
    // line would gain an extra edge.
    bool closed = !stroke || is_closed(sp.start, sp.segs);
    CommandList cmds = path_commands(sp.start, sp.segs, closed);
    if ((!stroke && !draws(cmds)) || cmds.size() < 2) continue;
    for (const PathCommand& c : cmds) {
      std::string t;
      switch (c.letter) {
        case 'M':
          t = hundredths_text(c.v[0]) + " " + hundredths_text(flip(height_q, c.v[1])) + " m";
          break;
        case 'h':
          // The encoder's "h" is a horizontal line while the prolog's h is closepath, so
          // horizontal and vertical steps are written as l with a zero operand.
          t = hundredths_text(c.v[0]) + " 0 l";
          break;
        case 'v':
          t = "0 " + hundredths_text(flip(0, c.v[0])) + " l";
          break;
        case 'l':
          t = hundredths_text(c.v[0]) + " " + hundredths_text(flip(0, c.v[1])) + " l";
          break;
        case 'c':
          // Operands alternate x and y, so the odd indices are the ones to negate.
          for (int i = 0; i < 6; ++i) t += hundredths_text(i % 2 ? flip(0, c.v[i]) : c.v[i]) + " ";
          t += "c";
          break;
        default:
          t = "h";
      }
      toks.push_back(std::move(t));
    }
  }
  return toks;
}

void wrap_into(std::string& out, const std::vector<std::string>& toks) {
  std::string cur;
  for (const std::string& t : toks) {
    // The 1 counts the joining space: a line of 95 characters still takes a token of 4, but a
    // token of 5 starts a new line.
    if (!cur.empty() && cur.size() + 1 + t.size() > WRAP) {
      out += cur + "\n";
      cur = t;
    } else {
      if (!cur.empty()) cur += ' ';
      cur += t;
    }
  }
  if (!cur.empty()) out += cur + "\n";
}



}  // namespace

std::string build_eps_at(const std::vector<SvgShape>& shapes, double width, double height,
                         const std::string& title, const std::string& creator, std::time_t now) {
  int64_t wq = hundredths(width), hq = hundredths(height);
  // Starts empty so that a failed time conversion leaves a blank date rather than unset bytes.
  char date[64] = "";
  std::tm tm{};
  if (localtime_r(&now, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);

  std::string out;
  out += "%!PS-Adobe-3.0 EPSF-3.0\n";
  out += "%%Creator: " + detail::ps_text(creator) + "\n";
  out += "%%Title: " + detail::ps_text(title) + "\n";
  out += std::string("%%CreationDate: ") + date + "\n";
  // The integer box is rounded up so that it still covers the artboard: a width of 100.01 gives
  // 101 here and keeps its hundredths in the next line.
  out += "%%BoundingBox: 0 0 " + std::to_string(ceil_hundredths(wq)) + " " +
         std::to_string(ceil_hundredths(hq)) + "\n";
  out += "%%HiResBoundingBox: 0 0 " + hundredths_text(wq) + " " + hundredths_text(hq) + "\n";
  out +=
      "%%LanguageLevel: 2\n"
      "%%DocumentData: Clean7Bit\n"
      "%%Pages: 1\n"
      "%%EndComments\n"
      "%%BeginProlog\n"
      "/nimbalVector_dict 12 dict def nimbalVector_dict begin\n"
      "/m {moveto} bind def /l {rlineto} bind def /c {rcurveto} bind def /h {closepath} bind def\n"
      "/f {fill} bind def /e {eofill} bind def /k {setrgbcolor} bind def /S {stroke} bind def\n"
      "end\n"
      "%%EndProlog\n"
      "%%BeginSetup\n"
      "%%EndSetup\n"
      "%%Page: 1 1\n"
      "%%BeginPageSetup\n"
      "%%EndPageSetup\n"
      "save nimbalVector_dict begin\n"
      "0 setlinejoin 0 setlinecap 4 setmiterlimit newpath\n";
  for (const SvgShape& s : shapes) {
    if (s.stroke > 0) {
      out += detail::eps_colour(s.fill) + " k " + hundredths_text(hundredths(s.stroke)) +
             " setlinewidth 1 setlinecap 1 setlinejoin\n";
      std::vector<std::string> toks = path_tokens(s.subpaths, hq, true);
      toks.push_back("S");
      // Puts back the join and cap set at page start, so that the round ones do not outlast this
      // shape.
      toks.push_back("0 setlinejoin 0 setlinecap");
      wrap_into(out, toks);
      continue;
    }
    // Pruning comes before the colour is written, so a shape with nothing left adds no output and
    // its fill is not checked.
    std::vector<core::Subpath> kept = prune_subpaths(s.subpaths);
    if (kept.empty()) continue;
    out += detail::eps_colour(s.fill) + " k\n";
    std::vector<std::string> toks = path_tokens(kept, hq, false);
    // With several subpaths the even-odd rule lets an inner outline cut a hole whatever its
    // direction.
    toks.push_back(kept.size() > 1 ? "e" : "f");
    wrap_into(out, toks);
  }
  // "end" takes the dictionary off its stack, then "restore" uses the save object left on the
  // operand stack since page setup, returning the state to what it was before the drawing.
  out += "end restore\nshowpage\n%%PageTrailer\n%%Trailer\n%%EOF\n";
  return out;
}

std::string build_eps(const std::vector<SvgShape>& shapes, double width, double height,
                      const std::string& title, const std::string& creator) {
  return build_eps_at(shapes, width, height, title, creator, std::time(nullptr));
}

std::string with_preview(std::string_view ps, std::string_view tiff) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // The sum is made in 64 bits, so the TIFF offset cannot wrap before it is compared.
  if (ps.size() > kMax || tiff.size() > kMax || 30 + uint64_t(ps.size()) > kMax)
    throw core::OverflowError("DOS EPS section does not fit a 32-bit field");
  std::string out;
  out.reserve(30 + ps.size() + tiff.size());
  // Lowest byte first: 30 is written as 1E 00 00 00.
  auto u32 = [&](uint64_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out += "\xC5\xD0\xD3\xC6";
  // The PostScript starts right after the header: 4 magic bytes, six fields of 4 and 2 checksum
  // bytes make 30. A text of 1000 bytes puts the TIFF at 1030.
  u32(30);
  u32(ps.size());
  u32(0);
  u32(0);
  u32(30 + ps.size());
  u32(tiff.size());
  out += "\xFF\xFF";
  out.append(ps);
  out.append(tiff);
  return out;
}

}  // namespace vexel_svg
