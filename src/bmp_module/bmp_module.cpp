// Every call of the program into OpenCV, built as a module of its own that the program loads
// only when one is needed (a BMP picture, the "auto" preset's median, an upscaler's alpha):
// OpenCV's codec library pulls some seventy further shared libraries into a process, which
// would add about 0.15 s to the start of every run and of every worker, and even its core and
// filter libraries alone cost each start some 7 ms of page faults.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {

// Decodes the BMP file `bytes` (n bytes) into 8-bit RGBA. `alloc(ctx, w, h)` returns the
// caller's w x h x 4 buffer (or null to give up). Returns 0 on success, 1 when the bytes are
// not a picture this decoder reads, 2 when the buffer was refused.
__attribute__((visibility("default"))) int nimbal_bmp_decode(
    const std::uint8_t* bytes, std::size_t n, std::uint8_t* (*alloc)(void*, int, int), void* ctx) {
  // The decoder reports a damaged file on standard error in its own words (through std::cerr
  // and its logger) before failing; the caller's "cannot identify image file" says all the user
  // needs. Nothing of this program writes to std::cerr, so only that chatter is dropped, and
  // decodes take turns so that each puts back what it found.
  static const bool quiet = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)quiet;
  static std::mutex turn;
  const std::lock_guard<std::mutex> lock(turn);
  struct Mute {
    std::streambuf* kept = std::cerr.rdbuf(nullptr);
    ~Mute() { std::cerr.rdbuf(kept); }
  } mute;
  try {
    const cv::Mat raw(1, static_cast<int>(n), CV_8UC1, const_cast<std::uint8_t*>(bytes));
    const cv::Mat m = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
    if (m.empty() || m.depth() != CV_8U) return 1;
    const int code = m.channels() == 1   ? cv::COLOR_GRAY2RGBA
                     : m.channels() == 3 ? cv::COLOR_BGR2RGBA
                     : m.channels() == 4 ? cv::COLOR_BGRA2RGBA
                                         : -1;
    if (code < 0) return 1;
    std::uint8_t* out = alloc(ctx, m.cols, m.rows);
    if (!out) return 2;
    cv::Mat dst(m.rows, m.cols, CV_8UC4, out);
    cv::cvtColor(m, dst, code);
    return 0;
  } catch (const cv::Exception&) {
    return 1;
  }
}

// 3x3 median of each channel of the w x h RGB picture `rgb` into `out` (the same size), the
// edge pixels repeated outward. Returns 0, or 1 when OpenCV refused.
__attribute__((visibility("default"))) int nimbal_cv_median3(const std::uint8_t* rgb, int w, int h,
                                                             std::uint8_t* out) {
  try {
    const cv::Mat src(h, w, CV_8UC3, const_cast<std::uint8_t*>(rgb));
    cv::Mat dst(h, w, CV_8UC3, out);
    cv::medianBlur(src, dst, 3);  // replicates the border
    return 0;
  } catch (const cv::Exception&) {
    return 1;
  }
}

// The one-channel w x h picture `a` enlarged to out_w x out_h into `out` with Lanczos
// (8 x 8 taps). Returns 0, or 1 when OpenCV refused.
__attribute__((visibility("default"))) int nimbal_cv_lanczos(const std::uint8_t* a, int w, int h,
                                                             int out_w, int out_h,
                                                             std::uint8_t* out) {
  try {
    const cv::Mat src(h, w, CV_8UC1, const_cast<std::uint8_t*>(a));
    cv::Mat dst(out_h, out_w, CV_8UC1, out);
    cv::resize(src, dst, cv::Size(out_w, out_h), 0, 0, cv::INTER_LANCZOS4);
    return 0;
  } catch (const cv::Exception&) {
    return 1;
  }
}
}
