// PLACEHOLDER conversion: see placeholder_convert.hpp. Replace by the real trace_file.
#include "vexel_svg/placeholder_convert.hpp"

#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/errors.hpp"

namespace vexel_svg::placeholder {

// The options and formats are left unnamed because nothing here reads them: the output is one SVG
// at `dst`.
TraceFileOutcome trace_file(const std::string& src, const std::string& dst,
                            const tracer::TraceOptions&, const std::vector<std::string>&) {
  // Concurrent first calls wait here until libvips is set up; later calls pass straight through.
  static std::once_flag once;
  std::call_once(once, [] {
    VIPS_INIT("nimbalvector");
    vips_block_untrusted_set(TRUE);
  });
  const auto t0 = std::chrono::steady_clock::now();
  namespace fs = std::filesystem;
  // Checked before libvips opens the file, so a missing file gets its own error instead of "not a
  // picture".
  if (!fs::exists(src)) throw core::file_not_found(src);
  int w = 0, h = 0;
  try {
    auto img = vips::VImage::new_from_file(src.c_str(),
                                           vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    img.avg();  // decodes every pixel, so a truncated file fails here
    w = img.width();
    h = img.height();
  } catch (const vips::VError&) {
    // libvips keeps its messages in a shared buffer; emptied here, they cannot turn up in a later
    // failure's text.
    vips_error_clear();
    throw core::not_a_picture(src);
  }
  // A bare file name has no parent, and there is then no folder to make.
  fs::path out(dst);
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  const std::string W = std::to_string(w), H = std::to_string(h);
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + "\" height=\"" +
                          H + "\" viewBox=\"0 0 " + W + " " + H +
                          "\">\n<!-- placeholder conversion -->\n<rect width=\"" + W + "\" height=\"" +
                          H + "\" fill=\"#808080\"/>\n</svg>\n";
  // Written beside the target and renamed when complete, so a failed write never leaves half a
  // picture under `dst`.
  const std::string part = dst + ".part";
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f << svg;
    // Flushing before the test brings out write errors, such as a full disk, that the destructor
    // would swallow.
    if (!f.flush()) throw core::OSError("cannot write " + core::py_quote(part));
  }
  fs::rename(part, out);
  TraceFileOutcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.paths = 1;
  o.anchors = 4;
  o.colors = 1;
  o.stats = {{"ai_upscale", false}, {"preset", nullptr}, {"icons", 0}, {"tips", core::Json::array()}};
  return o;
}

}  // namespace vexel_svg::placeholder
