// The object editor's replies on a corpus of results, for bench/poles_check.sh: every result is
// opened as the editor opens it, and every operation at every level runs over all its objects
// (the automatic one with their colours, "sym" without an axis and with the axis "axis" found)
// and over each object alone (merge: each object with the next). One line per request: the
// file, the operation, the level, the objects and the SHA-256 of the reply as the route sends
// it ({ok: false, message} with the route's prefix for an error).
//
//   poles_corpus replay [--workers N] [--no-singles] [--ops OP,OP...] SVG...
//   poles_corpus shapes FILE.svg      writes a result of outlines that are hard to reshape
//
// The pool's workers are this executable.
#include <sodium.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/pool.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/reshape_op.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/svg/svgshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace {

namespace fs = std::filesystem;
namespace po = vexel_svg::polish;
using core::Json;
using core::Point;
using core::Segment;
using core::Subpath;

std::string sha256(const std::string& text) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : h) out += hex[b >> 4], out += hex[b & 15];
  return out;
}

// The objects as the page holds them: ids in session order, path data from the preview.
struct Result {
  po::Items items;
  po::Fills fills;
  double w = 0, h = 0;
};

Result open_result(const fs::path& svg) {
  const Json s = po::open_svg(svg);
  const std::string text = s["svg"].get<std::string>();
  std::map<std::string, std::string> d_of;
  for (std::size_t at = text.find("<path id=\""); at != std::string::npos;
       at = text.find("<path id=\"", at + 1)) {
    const std::size_t i0 = at + 10, i1 = text.find('"', i0);
    const std::size_t d0 = text.find(" d=\"", i1) + 4, d1 = text.find('"', d0);
    d_of[text.substr(i0, i1 - i0)] = text.substr(d0, d1 - d0);
  }
  Result r;
  r.w = s["w"].get<double>(), r.h = s["h"].get<double>();
  for (const Json& row : s["objects"]) {
    const std::string id = row["id"].get<std::string>();
    r.items.emplace_back(id, d_of.at(id));
    r.fills[id] = row["fill"].get<std::string>();
  }
  return r;
}

// One request as the route answers it.
std::string reply(const std::string& op, int level, const po::Items& items, const Result& r,
                  const Json& axis = nullptr) {
  std::optional<po::Fills> fills;
  if (op == "auto") {
    fills.emplace();
    for (const auto& [id, d] : items) (*fills)[id] = r.fills.at(id);
  }
  try {
    return core::dumps(po::reshape_op(op, level, items, r.w, r.h, axis, fills));
  } catch (const std::exception& e) {
    return core::dumps(Json{
        {"ok", false}, {"message", std::string("Bentuk ini tidak bisa dirapikan: ") + e.what()}});
  }
}

std::map<std::string, double> seconds;  // per operation and scope, to standard error

void request(const std::string& name, const std::string& op, int level, const std::string& scope,
             const po::Items& items, const Result& r, const Json& axis = nullptr,
             std::string* text = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  std::string out = reply(op, level, items, r, axis);
  seconds[op + (axis.is_null() ? "" : "+axis") + " " + (scope == "all" ? "all" : "one")] +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s\t%s\t%d\t%s\t%s\n", name.c_str(), op.c_str(), level, scope.c_str(),
              sha256(out).c_str());
  if (text) *text = std::move(out);
}

int replay(const std::vector<std::string>& files, bool singles, const std::string& only) {
  std::vector<std::string> ops;
  for (const char* op : {"smooth", "auto", "straight", "shape", "axis", "sym", "merge"})
    if (only.empty() || ("," + only + ",").find("," + std::string(op) + ",") != std::string::npos)
      ops.push_back(op);
  for (const std::string& f : files) {
    const std::string name = fs::path(f).filename().string();
    const Result r = open_result(f);
    for (int level = 1; level <= 3; ++level) {
      std::string axis_reply;
      for (const std::string& op : ops)
        request(name, op, level, "all", r.items, r, nullptr, op == "axis" ? &axis_reply : nullptr);
      // "sym" with the axis that "axis" showed, as the page sends it back.
      const Json a = axis_reply.empty() ? Json() : core::loads(axis_reply);
      if (a.is_object() && a.value("ok", false) && a["axis"].is_object())
        request(name, "sym", level, "all", r.items, r,
                Json{{"cx", a["axis"]["cx"]}, {"cy", a["axis"]["cy"]}, {"deg", a["axis"]["deg"]}});
      if (!singles) continue;
      for (std::size_t i = 0; i < r.items.size(); ++i) {
        const po::Items one{r.items[i]};
        for (const std::string& op : ops) {
          if (op != "merge") {
            request(name, op, level, r.items[i].first, one, r);
          } else if (i + 1 < r.items.size()) {
            request(name, op, level, r.items[i].first + "+" + r.items[i + 1].first,
                    {r.items[i], r.items[i + 1]}, r);
          }
        }
      }
    }
    std::fflush(stdout);
  }
  for (const auto& [what, s] : seconds) std::fprintf(stderr, "%-16s %8.2f s\n", what.c_str(), s);
  return 0;
}

// ---------------------------------------------------------------- hard outlines

Subpath polygon(const std::vector<Point>& p) {
  Subpath s{p[0], {}};
  for (std::size_t i = 1; i < p.size(); ++i) s.segs.push_back(Segment::line(p[i]));
  s.segs.push_back(Segment::line(p[0]));
  return s;
}

// A circle of n lines, its radius wobbling by `wob`, clockwise on screen or not.
Subpath wobbly(Point c, double r, int n, double wob, bool cw = true) {
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n * (cw ? 1 : -1);
    const double rr = r + wob * std::sin(37.0 * t) + (i % 2 ? wob : -wob) * 0.3;
    p.push_back(c + Point{rr * std::cos(t), rr * std::sin(t)});
  }
  return polygon(p);
}

// A needle: a crescent of n lines per side, `width` thick at its middle and sharp at its ends.
Subpath sliver(Point a, Point b, double width, double bow, int n) {
  const Point d = b - a, nrm = Point{-d.y, d.x} / std::hypot(d.x, d.y);
  std::vector<Point> p;
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n, s = std::sin(std::numbers::pi * t);
    p.push_back(a + t * d + (bow * s + width * s) * nrm);
  }
  for (int i = n - 1; i > 0; --i) {
    const double t = double(i) / n, s = std::sin(std::numbers::pi * t);
    p.push_back(a + t * d + bow * s * nrm);
  }
  return polygon(p);
}

int shapes(const std::string& file) {
  std::vector<vexel_svg::SvgShape> out;
  // A long outline finely sampled: 6000 lines round most of the artboard.
  out.push_back({"#E0A030", {wobbly({1000, 1000}, 900, 6000, 1.5)}});
  // A plate with 240 small holes, one object of 241 loops.
  std::vector<Subpath> plate{polygon({{150, 150}, {850, 150}, {850, 850}, {150, 850}})};
  for (int i = 0; i < 240; ++i)
    plate.push_back(
        wobbly({180.0 + 42.0 * (i % 16), 180.0 + 42.0 * (i / 16)}, 6 + i % 7, 24, 0.4, false));
  out.push_back({"#3060C0", plate});
  // Thin slivers, from a third of a work pixel to two work pixels thick.
  for (int k = 0; k < 4; ++k)
    out.push_back({"#202020",
                   {sliver({1100.0 + 40 * k, 150.0}, {1500.0 + 90 * k, 1850.0}, 0.35 + 0.5 * k,
                           30.0 + 10 * k, 1500)}});
  // Many small loops crossing each other: one object of 60 rings.
  std::vector<Subpath> chain;
  for (int i = 0; i < 60; ++i) chain.push_back(wobbly({250.0 + 12.0 * i, 1500.0}, 14, 40, 0.2));
  out.push_back({"#C03060", chain});
  std::ofstream(file, std::ios::binary) << vexel_svg::build_svg(out, 2000, 2000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  core::run_worker_if_requested(argc, argv, po::tasks());
  if (sodium_init() < 0) return 1;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "shapes") return shapes(args[1]);
  if (args.empty() || args[0] != "replay") {
    std::fprintf(stderr,
                 "usage: poles_corpus replay [--workers N] [--no-singles] [--ops OP,...] SVG...\n"
                 "       poles_corpus shapes FILE.svg\n");
    return 2;
  }
  bool singles = true;
  std::string only;
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--workers" && i + 1 < args.size())
      po::detail::set_workers(std::stoi(args[++i]));
    else if (args[i] == "--no-singles")
      singles = false;
    else if (args[i] == "--ops" && i + 1 < args.size())
      only = args[++i];
    else
      files.push_back(args[i]);
  }
  const int rc = replay(files, singles, only);
  po::close_pool();
  return rc;
}
