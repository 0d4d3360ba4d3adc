// The region stage as seen in the document: black-and-white snapping, background removal and
// stacking.
#include <gtest/gtest.h>

#include "vexel_svg/tracer/pipeline.hpp"

using namespace vexel_svg;
using namespace vexel_svg::tracer;

namespace {

core::Image page(int n, float v) { return core::Image(n, n, 4, v); }

void fill_rect(core::Image& im, int y0, int x0, int y1, int x1, std::array<float, 3> c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) im(y, x, 0) = c[0], im(y, x, 1) = c[1], im(y, x, 2) = c[2];
}

void opaque(core::Image& im) {
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) im(y, x, 3) = 255.0f;
}

std::vector<std::string> fills(const TraceResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.shapes) out.push_back(s.fill);
  return out;
}

}  // namespace

TEST(RegionStage, BlackAndWhiteArtworkSnapsToPureInks) {
  core::Image im = page(64, 250.0f);
  fill_rect(im, 16, 16, 48, 48, {20, 22, 20});
  opaque(im);
  TraceOptions snap;
  snap.bw_snap = 8.0;
  EXPECT_EQ(fills(trace_image(im, snap)), (std::vector<std::string>{"#FFFFFF", "#000000"}));
  // One ink far from both ends leaves every ink as it is.
  fill_rect(im, 4, 4, 12, 12, {200, 30, 30});
  TraceOptions snap2;
  snap2.bw_snap = 8.0;
  snap2.colors = 10;
  const auto f = fills(trace_image(im, snap2));
  EXPECT_EQ(f.front(), "#FAFAFA");
  EXPECT_EQ(std::count(f.begin(), f.end(), "#000000"), 0);
}

TEST(RegionStage, BackgroundRemovalKeepsInnerShapesOfThePageColour) {
  // White page, black ring, white disc-like square inside the ring's hole.
  core::Image im = page(64, 255.0f);
  fill_rect(im, 8, 8, 56, 56, {0, 0, 0});
  fill_rect(im, 20, 20, 44, 44, {255, 255, 255});
  TraceOptions opt;
  opt.remove_bg = true;
  // The page goes; the ring (its area counts its hole) lies below the inner white square.
  EXPECT_EQ(fills(trace_image(im, opt)), (std::vector<std::string>{"#000000", "#FFFFFF"}));
  TraceOptions keep;
  EXPECT_EQ(fills(trace_image(im, keep)),
            (std::vector<std::string>{"#FFFFFF", "#000000", "#FFFFFF"}));
}

TEST(RegionStage, NothingLeftGivesAnEmptyDocumentOnItsArtboard) {
  TraceOptions opt;
  opt.remove_bg = true;
  const TraceResult r = trace_image(page(40, 255.0f), opt);
  EXPECT_EQ(r.paths, 0);
  EXPECT_EQ(r.anchors, 0);
  EXPECT_EQ(r.colors, 0);
  EXPECT_EQ(r.stats["repaired"], 0);
  EXPECT_NE(r.svg.find("viewBox=\"0 0 40 40\""), std::string::npos);
  EXPECT_EQ(r.svg.find("<path"), std::string::npos);
}

TEST(SharedBorders, NeighboursMeetAndTheLargestLiesLowest) {
  core::Image im = page(64, 255.0f);
  fill_rect(im, 0, 32, 64, 64, {200, 30, 30});  // right half red
  fill_rect(im, 16, 8, 40, 24, {0, 0, 0});      // a black block on the white half
  TraceOptions opt;
  opt.abut = true;
  const TraceResult r = trace_image(im, opt);
  // One shape per region, by decreasing area (red 2048, white 1664, black 384); no
  // per-region step ran.
  EXPECT_EQ(fills(r), (std::vector<std::string>{"#C81E1E", "#FFFFFF", "#000000"}));
  EXPECT_EQ(r.stats["repaired"], 0);
  EXPECT_EQ(r.stats["primitives"], 0);
}
