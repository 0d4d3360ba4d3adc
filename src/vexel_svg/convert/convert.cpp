// The output set of one converted picture: its extras, the icon names and the refusal to
// overwrite the source.
#include "vexel_svg/convert/convert.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/errors.hpp"
#include "vexel_svg/eps/epswriter.hpp"
#include "vexel_svg/preview/preview.hpp"
#include "vexel_svg/version.hpp"

namespace vexel_svg::convert {
namespace fs = std::filesystem;

std::string creator_text() { return std::string(PRODUCT_NAME) + " " + version; }

namespace {

const fs::path* member(const OutputPaths& paths, std::string_view format) {
  for (const auto& [name, p] : paths) {
    if (name == format) return &p;
  }
  return nullptr;
}

}  // namespace

FileSet extras(const std::vector<SvgShape>& shapes, double w, double h, const std::string& title,
                const OutputPaths& paths) {
  FileSet out;
  // A set of its SVG alone needs no preview: nothing is rendered.
  if (paths.size() < 2) return out;
  if (const fs::path* jpg = member(paths, "jpg")) {
    const double scale = preview::preview_scale(w, h);
    out.emplace_back(*jpg, preview::jpeg_bytes(preview::render(shapes, w, h, scale)));
  }
  if (const fs::path* eps = member(paths, "eps")) {
    const double scale = preview::preview_scale(w, h, preview::EPS_PREVIEW_MP, preview::EPS_PREVIEW_SIDE);
    const preview::Picture thumb = preview::render(shapes, w, h, scale);
    const std::string ps = build_eps(shapes, w, h, title, creator_text());
    out.emplace_back(*eps, with_preview(ps, preview::tiff_bytes(thumb)));
  }
  return out;
}

fs::path icon_folder(const fs::path& dst) {
  return dst.parent_path() / (dst.stem().string() + std::string(ICON_FOLDER));
}

fs::path icon_path(const fs::path& dst, int n) {
  char num[16];
  std::snprintf(num, sizeof num, "%02d", n);
  return icon_folder(dst) / (dst.stem().string() + "_" + num + ".svg");
}

namespace {

// The place a path names: absolute, "." and ".." resolved, links followed as far as it exists.
fs::path place(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

}  // namespace

void detail::refuse_overwrite(const fs::path& src, const OutputPaths& outputs) {
  const fs::path source = place(src);
  for (const auto& [format, p] : outputs) {
    std::error_code ec;
    // A hard link to the source is the source too, whatever its name.
    const bool same = place(p) == source || fs::equivalent(p, src, ec);
    if (!same) continue;
    std::string upper = format;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    throw core::ValueError("the " + upper +
                           " would overwrite the picture itself: choose another output folder");
  }
}

}  // namespace vexel_svg::convert
