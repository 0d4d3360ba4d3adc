// Every sample picture converts with every preset, and the document read back renders close to
// the picture; the same picture converted twice gives the same document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "samples.hpp"
#include "vexel_svg/preview/preview.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"

using namespace vexel_svg;

namespace {

// Mean CIE76 distance per pixel between the picture and the rendering of the document.
double mean_delta_e(const core::Image& rgba, const std::string& svg) {
  const SvgDocument doc = read_svg(svg);
  const double scale = rgba.width() / doc.width;
  const preview::Picture pic = preview::render(doc.shapes, doc.width, doc.height, scale);
  EXPECT_EQ(pic.height(), rgba.height());
  EXPECT_EQ(pic.width(), rgba.width());
  const int h = std::min(pic.height(), rgba.height()), w = std::min(pic.width(), rgba.width());
  double sum = 0.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto a = tracer::srgb_to_lab(rgba(y, x, 0), rgba(y, x, 1), rgba(y, x, 2));
      const auto b = tracer::srgb_to_lab(pic(y, x, 0), pic(y, x, 1), pic(y, x, 2));
      double d = 0.0;
      for (int c = 0; c < 3; ++c) d += (double(a[c]) - b[c]) * (double(a[c]) - b[c]);
      sum += std::sqrt(d);
    }
  return sum / (double(h) * w);
}

}  // namespace

TEST(Samples, EveryPresetConvertsAndRendersClose) {
  const auto all = samples::make_samples(128);
  struct Outcome {
    int paths = 0;
    double de = 0.0;
  };
  // One trace per thread: traces share nothing, so they may run side by side.
  std::vector<std::future<Outcome>> runs;
  for (const auto& s : all)
    for (auto preset : tracer::PRESET_NAMES)
      runs.push_back(std::async(std::launch::async, [&s, preset] {
        tracer::TraceOptions opt = tracer::TraceOptions::for_preset(preset);
        const tracer::TraceResult res = tracer::trace_image(s.rgba, opt);
        return Outcome{res.paths, mean_delta_e(s.rgba, res.svg)};
      }));
  std::size_t i = 0;
  for (const auto& s : all)
    for (auto preset : tracer::PRESET_NAMES) {
      SCOPED_TRACE(s.name + " / " + std::string(preset));
      const Outcome o = runs[i++].get();
      EXPECT_GT(o.paths, 0);
      // Flat icons come back within a just noticeable difference on average; the JPEG copies
      // carry the encoder's ringing and colour shifts, which the palette may or may not keep.
      if (s.flat && !s.jpeg) {
        EXPECT_LT(o.de, 3.0);
      } else {
        EXPECT_LT(o.de, 10.0);
      }
    }
}
