// The libvips module, opened on the first call.
#include "vexel_svg/tracer/input/libvips_calls.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace vexel_svg::tracer {

// Reaches libvips through plain C function pointers looked up in a separately loaded module, and
// turns their integer results into exceptions or absent values. The module is searched for once,
// its functions are gathered into one table, and vips() hands that table to the wrappers after a
// successful start. The wrappers supply the output buffers from their own grids, directly or
// through a callback, so the module writes pixels in place.
void* detail::open_own_module(const std::string& file, const char* built, const char* symbol) {
  std::vector<std::string> places;
  char exe[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<std::size_t>(n));
    // Keeps the trailing slash, so "/opt/app/bin/tool" leaves "/opt/app/bin/" and the file name
    // can be appended directly.
    dir.erase(dir.find_last_of('/') + 1);
    places.push_back(dir + file);
  }
  if (built) places.push_back(built);
  // RTLD_NOW resolves undefined functions at opening, so a module that cannot be linked fails here
  // and the next place is tried, rather than failing later in mid-call.
  for (const auto& place : places)
    if (void* h = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL))
      if (::dlsym(h, symbol)) return h;
  return nullptr;
}

namespace {

// These signatures must match the module's exported functions exactly: dlsym returns an untyped
// address, so neither compiler nor linker notices a difference.
struct Module {
  int (*start)();
  int (*open_optional_loaders)(const char*);
  int (*header)(const char*, int*, int*, int*);
  int (*decode)(const char*, const void*, std::size_t, int,
                int (*)(void*, long long, long long, long long), std::uint8_t* (*)(void*, int, int),
                void*);
  int (*bicubic)(const std::uint8_t*, int, int, int, std::uint8_t*, int*, int*);
  int (*thumbnail)(const std::uint8_t*, int, int, int, int, std::uint8_t*);
  int (*pngsave)(const std::uint8_t*, int, int, int, const char*);
};

std::optional<Module> open_module() {
#ifdef NIMBAL_VIPS_MODULE
  const char* built = NIMBAL_VIPS_MODULE;
#else
  const char* built = nullptr;
#endif
  void* h = detail::open_own_module("libnimbal_vips.so", built, "nimbal_vips_start");
  if (h) {
    Module m;
    bool all = true;
    // Casts each address to the type of the member it fills. One missing name clears `all`, and
    // the whole table is then rejected, so callers need no null checks per function.
    auto get = [&](auto& fn, const char* name) {
      void* f = ::dlsym(h, name);
      all = all && f;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(f);
    };
    get(m.start, "nimbal_vips_start");
    get(m.open_optional_loaders, "nimbal_vips_open_optional_loaders");
    get(m.header, "nimbal_vips_header");
    get(m.decode, "nimbal_vips_decode");
    get(m.bicubic, "nimbal_vips_bicubic");
    get(m.thumbnail, "nimbal_vips_thumbnail");
    get(m.pngsave, "nimbal_vips_pngsave");
    if (all) return m;
  }
  return std::nullopt;
}

const Module& vips() {
  // Initialised once, even with concurrent first calls. A failed search is remembered too, so
  // later calls throw without looking again.
  static const std::optional<Module> module = open_module();
  if (!module) throw core::RuntimeError("cannot start libvips: the module libnimbal_vips.so is missing");
  // Runs on every use, not just the first, so the module's start function has to accept repeated
  // calls.
  if (module->start() != 0) throw core::RuntimeError("cannot start libvips");
  return *module;
}

}  // namespace

void detail::ensure_vips() { (void)vips(); }

bool detail::open_optional_loaders() {
#ifdef NIMBAL_VIPS_MODULES
  return vips().open_optional_loaders(NIMBAL_VIPS_MODULES) != 0;
#else
  (void)vips();
  return false;
#endif
}

std::optional<detail::VipsHeader> detail::vips_header(const std::string& path) {
  VipsHeader h;
  if (vips().header(path.c_str(), &h.width, &h.height, &h.orientation) != 0) return std::nullopt;
  return h;
}

std::optional<core::Grid<std::uint8_t>> detail::vips_decode(
    const char* loader, const std::string& bytes, bool upright,
    const std::function<void(long long, long long, long long)>& check) {
  // State shared with the two callbacks through the void pointer. They catch every exception and
  // park it in `refused`, because none may unwind through the module's C-style call.
  struct Ctx {
    const std::function<void(long long, long long, long long)>* check;
    core::Grid<std::uint8_t> out;
    std::exception_ptr refused;
  } ctx{&check, {}, nullptr};
  auto on_check = [](void* c, long long w, long long h, long long bpp) -> int {
    auto* x = static_cast<Ctx*>(c);
    try {
      (*x->check)(w, h, bpp);
      return 0;
    } catch (...) {
      x->refused = std::current_exception();
      return 1;
    }
  };
  auto alloc = [](void* c, int w, int h) -> std::uint8_t* {
    auto* x = static_cast<Ctx*>(c);
    try {
      // The callback receives width first, while Grid takes rows first.
      x->out = core::Grid<std::uint8_t>(h, w, 4);
    } catch (...) {
      x->refused = std::current_exception();
      return nullptr;
    }
    return x->out.data();
  };
  const int r = vips().decode(loader, bytes.data(), bytes.size(), upright ? 1 : 0, on_check, alloc,
                              &ctx);
  // Tested before `r`, so a refusal or failed allocation reaches the caller as its own exception
  // instead of looking like undecodable bytes.
  if (ctx.refused) std::rethrow_exception(ctx.refused);
  if (r != 0) return std::nullopt;
  return std::move(ctx.out);
}

core::Grid<std::uint8_t> detail::vips_bicubic(const std::uint8_t* pre, int h, int w, int factor) {
  // With h = 20, w = 30 and factor = 4, the result is 80 rows of 120 pixels.
  const int H = h * factor, W = w * factor;
  core::Grid<std::uint8_t> up(H, W, 4);
  int got_w = 0, got_h = 0;
  // This entry takes height before width, unlike the thumbnail and pngsave entries; swapping them
  // would still compile.
  if (vips().bicubic(pre, h, w, factor, up.data(), &got_w, &got_h) != 0) {
    throw core::RuntimeError("bicubic enlargement gave " + std::to_string(got_w) + "x" +
                             std::to_string(got_h) + ", not " + std::to_string(W) + "x" +
                             std::to_string(H));
  }
  return up;
}

core::Grid<std::uint8_t> detail::vips_thumbnail(const core::Grid<std::uint8_t>& rgb, int tw, int th) {
  core::Grid<std::uint8_t> out(th, tw, 3);
  if (vips().thumbnail(rgb.data(), rgb.width(), rgb.height(), tw, th, out.data()) != 0)
    throw core::RuntimeError("libvips could not resize the picture");
  return out;
}

void detail::vips_pngsave(const core::Grid<std::uint8_t>& px, const std::string& path) {
  if (vips().pngsave(px.data(), px.width(), px.height(), px.channels(), path.c_str()) != 0)
    throw core::RuntimeError("libvips could not write " + path);
}

}  // namespace vexel_svg::tracer
