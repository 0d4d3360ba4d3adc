// The AI upscaler: qualification, the choice of upscaler, the temporary result file and the
// colour-true merge. The program run is in program.cpp, the in-process network in
// ncnn.cpp.
#include "vexel_svg/upscale/upscale.hpp"
#include "vexel_svg/upscale/upscale_detail.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "vexel_svg/tracer/input/libvips_calls.hpp"
#include "vexel_svg/tracer/input/opencv_calls.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace vexel_svg::upscale {
namespace fs = std::filesystem;

namespace {

// The header through libvips's own sniffing; nullopt when no loader it has takes the file.
std::optional<PictureHeader> vips_header(const fs::path& src) {
  auto v = tracer::detail::vips_header(src.string());
  if (!v) return std::nullopt;
  PictureHeader h;
  h.width = v->width;
  h.height = v->height;
  h.orientation = v->orientation;
  return h;
}

// The first `n` bytes of `src` (fewer when it is shorter or cannot be read).
std::string first_bytes(const fs::path& src, std::size_t n) {
  std::string head(n, '\0');
  std::ifstream in(src, std::ios::binary);
  in.read(head.data(), std::streamsize(n));
  head.resize(std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// Enough for the chunks before the pixel data of nearly every PNG.
constexpr std::size_t PNG_HEAD_BYTES = std::size_t(64) << 10;

}  // namespace

PictureHeader read_header(const fs::path& src) {
  // A BMP's size stands in its first bytes, a plain PNG's in its header chunk and a plain JPEG's
  // in its frame header: all are read without decoding the picture or starting libvips (none of
  // them carries an EXIF orientation), so a judgement made before decoding never decodes. Any
  // other file, or one whose header gives no size, takes the road below with its own errors.
  const std::string head = first_bytes(src, 26);
  if (head.rfind("BM", 0) == 0) {
    const auto size = tracer::detail::bmp_header_size(head);
    if (size && size->first <= std::numeric_limits<int>::max() &&
        size->second <= std::numeric_limits<int>::max()) {
      PictureHeader h;
      h.width = int(size->first);
      h.height = int(size->second);
      return h;
    }
  } else if (const bool png = head.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
             png || head.rfind("\xff\xd8\xff", 0) == 0) {
    try {
      // libpng reads a PNG's chunks in order up to the pixel data and no further: when the
      // first bytes hold them, the whole file gives the same answer.
      std::optional<std::pair<long long, long long>> size;
      if (png) size = tracer::detail::plain_png_size(first_bytes(src, PNG_HEAD_BYTES));
      if (!size) {
        const std::string bytes = core::read_file(src.string());
        size = png ? tracer::detail::plain_png_size(bytes) : tracer::detail::plain_jpeg_size(bytes);
      }
      if (size) {
        PictureHeader h;
        h.width = int(size->first);
        h.height = int(size->second);
        return h;
      }
    } catch (const std::exception&) {
    }
  }
  tracer::detail::ensure_vips();
  if (auto h = vips_header(src)) return *h;
  // libvips starts with its built-in loaders only; its optional ones (HEIF and the like) get
  // their look at a file none of those took.
  if (tracer::detail::open_optional_loaders())
    if (auto h = vips_header(src)) return *h;
  PictureHeader h;
  // Kinds libvips does not open by itself (BMP) or files that are no picture at all: the
  // picture loader decides, with its own errors. Such files carry no EXIF orientation.
  Picture8 px = tracer::load_rgba8(src, false);
  h.width = px.width();
  h.height = px.height();
  return h;
}

bool needed(const fs::path& src) {
  try {
    const PictureHeader h = read_header(src);
    if (std::max(h.width, h.height) > UPSCALE_BELOW) return false;
    return h.orientation == 1;
  } catch (...) {
    return false;
  }
}

namespace {

// The folder of the running executable (the program's "ai" folder lies beside it).
std::optional<fs::path> exe_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.parent_path();
}

bool qualifies(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / PROGRAM, ec) && fs::is_directory(folder / "models", ec);
}

}  // namespace

std::optional<fs::path> _exe() {
  std::vector<fs::path> candidates;
  if (auto here = exe_folder()) candidates.push_back(*here / "ai");
  const char* env = std::getenv("NIMBAL_UPSCALER");
  // Unset or empty names no folder at all (never the current one); a relative value is the
  // user's own choice and is taken relative to the current folder, as the variable says.
  if (env != nullptr && *env != '\0') candidates.emplace_back(env);
  for (const fs::path& folder : candidates) {
    std::error_code ec;
    if (qualifies(folder)) return fs::absolute(folder, ec) / PROGRAM;
  }
  return std::nullopt;
}

bool detail::library_loads(const std::string& name) {
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return false;
  ::dlclose(h);
  return true;
}

bool _vulkan_present() {
  // A loader installed later is noticed only by a new process: the answer is settled once.
  static std::once_flag once;
  static bool present = false;
  std::call_once(once, [] { present = detail::library_loads(std::string(VULKAN_LIBRARY)); });
  return present;
}

std::optional<fs::path> _program() {
  if (!_vulkan_present()) return std::nullopt;
  return _exe();
}

// Whether the in-process upscaler is present: the ncnn library loads and the model's weights
// (MODEL + ".bin") lie in "ai/models" beside the running executable.
static bool _has_ncnn() {
  if (!detail::library_loads(std::string(NCNN_LIBRARY))) return false;
  auto here = exe_folder();
  if (!here) return false;
  std::error_code ec;
  return fs::exists(*here / "ai" / "models" / (std::string(MODEL) + ".bin"), ec);
}

bool available() { return _program().has_value() || _has_ncnn(); }

Picture8 detail::over_white(const Picture8& rgba) {
  Picture8 rgb(rgba.height(), rgba.width(), 3);
  const std::size_t n = std::size_t(rgba.height()) * rgba.width();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = rgba[i * 4 + c];
      rgb[i * 3 + c] = std::uint8_t((v * a + 255u * (255u - a) + 127u) / 255u);
    }
  }
  return rgb;
}

Picture8 _true_colours(const Picture8& big, const Picture8& small) {
  const int h = small.height(), w = small.width();
  if (big.height() != 2 * h || big.width() != 2 * w || big.channels() != 3 ||
      small.channels() != 3) {
    throw core::ValueError("the doubled picture is not twice the size of its source");
  }
  Picture8 out(big.height(), big.width(), 3);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      float diff[3];
      float worst = 0.0f;
      for (int c = 0; c < 3; ++c) {
        const float mean = (float(big(2 * i, 2 * j, c)) + float(big(2 * i, 2 * j + 1, c)) +
                            float(big(2 * i + 1, 2 * j, c)) + float(big(2 * i + 1, 2 * j + 1, c))) /
                           4.0f;
        diff[c] = float(small(i, j, c)) - mean;
        worst = std::max(worst, std::fabs(diff[c]));
      }
      // A block the model redrew strongly keeps exactly what it drew.
      if (worst > float(DRIFT)) diff[0] = diff[1] = diff[2] = 0.0f;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          for (int c = 0; c < 3; ++c) {
            const float v = float(big(2 * i + dy, 2 * j + dx, c)) + diff[c] + 0.5f;
            out(2 * i + dy, 2 * j + dx, c) = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
          }
        }
      }
    }
  }
  return out;
}

namespace {

// The temporary result file: a new, empty, private file under a unique name in the temporary
// folder (created exclusively, so nobody else's file is ever taken over).
fs::path make_result_file() {
  std::string tmpl = (fs::temp_directory_path() / "nimbal_up_XXXXXX.png").string();
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) core::throw_os_error(errno, tmpl);
  ::close(fd);
  return tmpl;
}

void save_png(const Picture8& img, const fs::path& path) {
  tracer::detail::vips_pngsave(img, path.string());
}

Picture8 lanczos_alpha(const Picture8& rgba, int w, int h) {
  Picture8 a(rgba.height(), rgba.width(), 1);
  for (int y = 0; y < rgba.height(); ++y) {
    for (int x = 0; x < rgba.width(); ++x) a(y, x) = rgba(y, x, 3);
  }
  return tracer::detail::cv_lanczos(a, w, h);
}

}  // namespace

std::optional<fs::path> detail::upscale_with(const fs::path& src, const Upscalers& ups) {
  if (!ups.exe && !ups.in_process) return std::nullopt;
  const fs::path out = make_result_file();
  try {
    const Picture8 rgba = tracer::load_rgba8(src, false);
    bool has_alpha = false;
    for (std::size_t i = 3; i < rgba.size(); i += 4) has_alpha = has_alpha || rgba[i] < 255;
    const Picture8 rgb = over_white(rgba);

    std::optional<Picture8> big;
    if (ups.exe) {
      try {
        big = _with_program(*ups.exe, rgb, out);
      } catch (...) {
        big.reset();  // the in-process upscaler may still do it
      }
    }
    if (!big && ups.in_process) big = ups.in_process(rgb);
    // A wrongly sized result is not retried: the model or the program is not what we expect.
    if (!big || big->height() != 2 * rgb.height() || big->width() != 2 * rgb.width() ||
        big->channels() != 3) {
      throw core::RuntimeError("no upscale");
    }
    Picture8 merged = _true_colours(*big, rgb);
    if (has_alpha) {
      const Picture8 a = lanczos_alpha(rgba, merged.width(), merged.height());
      Picture8 four(merged.height(), merged.width(), 4);
      const std::size_t n = std::size_t(merged.height()) * merged.width();
      for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) four[i * 4 + c] = merged[i * 3 + c];
        four[i * 4 + 3] = a[i];
      }
      merged = std::move(four);
    }
    save_png(merged, out);
    return out;
  } catch (...) {
    core::unlink_quietly(out);
    return std::nullopt;
  }
}

std::optional<fs::path> upscale(const fs::path& src) {
  detail::Upscalers ups;
  ups.exe = _program();
  if (_has_ncnn()) ups.in_process = _with_ncnn;
  return detail::upscale_with(src, ups);
}

}  // namespace vexel_svg::upscale
