#include "vexel_svg/pipeline/potrace_engine_detail.hpp"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "core/errors.hpp"

#ifdef NIMBAL_WITH_POTRACE
#include <potracelib.h>
#endif

namespace vexel_svg::tracer {

#ifdef NIMBAL_WITH_POTRACE
namespace {

struct ParamFree {
  void operator()(potrace_param_t* p) const { potrace_param_free(p); }
};
struct StateFree {
  void operator()(potrace_state_t* s) const { potrace_state_free(s); }
};
using ParamPtr = std::unique_ptr<potrace_param_t, ParamFree>;
using StatePtr = std::unique_ptr<potrace_state_t, StateFree>;

constexpr int WORD_BITS = static_cast<int>(sizeof(potrace_word) * CHAR_BIT);

// The library's bitmap of the mask framed by one empty pixel on every side: region pixels are
// ink (set bits), the frame and the background are not. Scanline r holds framed row r, so the
// library's y coordinate runs down the rows. The words live in `words`, owned by the caller.
struct FramedBitmap {
  std::vector<potrace_word> words;
  potrace_bitmap_t bm{};
};

FramedBitmap framed_bitmap(const core::Mask& mask) {
  const int64_t h = static_cast<int64_t>(mask.height()) + 2;
  const int64_t w = static_cast<int64_t>(mask.width()) + 2;
  const int64_t dy = (w + WORD_BITS - 1) / WORD_BITS;
  // The library indexes with int sizes and ptrdiff_t offsets; refuse anything it cannot address.
  if (h > INT_MAX || w > INT_MAX - WORD_BITS || dy > INT_MAX ||
      static_cast<uint64_t>(dy) * static_cast<uint64_t>(h) >
          static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(potrace_word))
    throw core::OverflowError("mask too large for the potrace bitmap");
  FramedBitmap out;
  out.words.assign(static_cast<std::size_t>(dy * h), 0);
  for (int r = 0; r < mask.height(); ++r) {
    const uint8_t* src = mask.row(r);
    potrace_word* line = out.words.data() + static_cast<std::size_t>((r + 1) * dy);
    for (int c = 0; c < mask.width(); ++c) {
      if (!src[c]) continue;
      const int x = c + 1;
      line[x / WORD_BITS] |= potrace_word{1} << (WORD_BITS - 1 - x % WORD_BITS);
    }
  }
  out.bm.w = static_cast<int>(w);
  out.bm.h = static_cast<int>(h);
  out.bm.dy = static_cast<int>(dy);
  out.bm.map = out.words.data();
  return out;
}

// One run of the library over a fresh bitmap; no value (a null state) when it fails.
StatePtr run_trace(const core::Mask& mask, double corners, bool opticurve, double opttolerance) {
  ParamPtr param(potrace_param_default());
  if (!param) throw std::bad_alloc();
  param->turdsize = 0;
  param->turnpolicy = POTRACE_TURNPOLICY_MINORITY;
  param->alphamax = corners;
  param->opticurve = opticurve ? 1 : 0;
  if (opticurve) param->opttolerance = opttolerance;
  FramedBitmap bitmap = framed_bitmap(mask);
  errno = 0;
  StatePtr state(potrace_trace(param.get(), &bitmap.bm));
  if (state && state->status != POTRACE_STATUS_OK) state.reset();
  return state;
}

core::Point unframe(const potrace_dpoint_t& p) { return {p.x - 1.0, p.y - 1.0}; }

}  // namespace
#endif

std::vector<core::Subpath> _trace_mask(const core::Mask& mask, double corners, double tolerance) {
#ifndef NIMBAL_WITH_POTRACE
  (void)mask;
  (void)corners;
  (void)tolerance;
  throw core::RuntimeError("mesin potrace tidak tersedia di build ini; pakai mesin contour");
#else
  StatePtr state = run_trace(mask, corners, tolerance > 0, tolerance);
  // A failed optimised trace gets exactly one more chance, on a fresh bitmap and without the
  // curve optimisation, which is the stage that can give up on awkward outlines.
  if (!state) state = run_trace(mask, corners, false, 0.0);
  if (!state) {
    if (errno == ENOMEM) throw std::bad_alloc();
    throw core::RuntimeError("potrace could not trace the region");
  }
  std::vector<core::Subpath> out;
  for (const potrace_path_t* path = state->plist; path; path = path->next) {
    const potrace_curve_t& curve = path->curve;
    if (curve.n <= 0) continue;  // the library never makes one; it would have no start point
    core::Subpath sp;
    sp.start = unframe(curve.c[curve.n - 1][2]);
    sp.segs.reserve(static_cast<std::size_t>(curve.n));
    for (int i = 0; i < curve.n; ++i) {
      const potrace_dpoint_t* c = curve.c[i];
      if (curve.tag[i] == POTRACE_CORNER) {
        sp.segs.push_back(core::Segment::line(unframe(c[1])));
        sp.segs.push_back(core::Segment::line(unframe(c[2])));
      } else {
        sp.segs.push_back(core::Segment::cubic(unframe(c[0]), unframe(c[1]), unframe(c[2])));
      }
    }
    out.push_back(std::move(sp));
  }
  return out;
#endif
}

}  // namespace vexel_svg::tracer
