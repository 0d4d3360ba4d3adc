// The OpenCV module, opened on the first call.
#include "vexel_svg/tracer/input/opencv_calls.hpp"

#include <dlfcn.h>

#include "core/errors.hpp"
#include "vexel_svg/tracer/input/libvips_calls.hpp"

namespace vexel_svg::tracer {

// Finds OpenCV functions by name in a module opened once, and wraps two of them as grid-to-grid
// filters. Each filter gets its typed pointer through needed(), allocates the result grid, lets
// the module fill it, and throws on a non-zero result.
void* detail::opencv_function(const char* symbol) {
  // The handle is kept for the life of the process, and so is a null one: a failed opening is not
  // retried.
  static void* const module = [] {
#ifdef NIMBAL_BMP_MODULE
    const char* built = NIMBAL_BMP_MODULE;
#else
    const char* built = nullptr;
#endif
    return detail::open_own_module("libnimbal_bmp.so", built, "nimbal_bmp_decode");
  }();
  return module ? ::dlsym(module, symbol) : nullptr;
}

namespace {

// `Fn` must match the exported signature, as the cast checks nothing.
template <class Fn>
Fn needed(const char* symbol) {
  void* f = detail::opencv_function(symbol);
  if (!f) throw core::RuntimeError("cannot start OpenCV: the module libnimbal_bmp.so is missing");
  return reinterpret_cast<Fn>(f);
}

}  // namespace

core::Grid<std::uint8_t> detail::cv_median3(const core::Grid<std::uint8_t>& rgb) {
  using Median = int (*)(const std::uint8_t*, int, int, std::uint8_t*);
  // If needed() throws, the static stays uninitialised and the next call looks again.
  static const Median median = needed<Median>("nimbal_cv_median3");
  core::Grid<std::uint8_t> out(rgb.height(), rgb.width(), 3);
  // An empty picture skips the filter and returns an equally empty grid.
  if (rgb.width() > 0 && rgb.height() > 0 &&
      median(rgb.data(), rgb.width(), rgb.height(), out.data()) != 0)
    throw core::RuntimeError("OpenCV's median filter failed");
  return out;
}

core::Grid<std::uint8_t> detail::cv_lanczos(const core::Grid<std::uint8_t>& a, int w, int h) {
  using Lanczos = int (*)(const std::uint8_t*, int, int, int, int, std::uint8_t*);
  static const Lanczos lanczos = needed<Lanczos>("nimbal_cv_lanczos");
  core::Grid<std::uint8_t> out(h, w, 1);
  if (lanczos(a.data(), a.width(), a.height(), w, h, out.data()) != 0)
    throw core::RuntimeError("OpenCV's Lanczos enlargement failed");
  return out;
}

}  // namespace vexel_svg::tracer
