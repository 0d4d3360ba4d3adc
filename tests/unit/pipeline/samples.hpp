#pragma once
// Our own test pictures: flat-colour icons with circles, rounded squares, strokes, holes, soft
// (gradient) edges, an icon sheet and a small illustration, drawn at any size. Anti-aliased by
// 4 x 4 supersampling. Also written to samples/ for the benchmark (tools/make_samples).
#include <string>
#include <vector>

#include "core/grid.hpp"

namespace samples {

struct Sample {
  std::string name;   // file stem
  bool flat = true;   // a flat-colour icon (the close-render check applies)
  bool jpeg = false;  // delivered as JPEG at quality 80
  core::Image rgba;   // h x w x 4 floats 0..255
};

// Every sample at `size` pixels on its longer side.
std::vector<Sample> make_samples(int size);

// The picture after a JPEG round trip at `quality` (alpha becomes 255).
core::Image jpeg_round_trip(const core::Image& rgba, int quality);

// Encodes a picture as PNG or JPEG bytes (by `jpeg`), quality 80 for JPEG.
std::string encode(const core::Image& rgba, bool jpeg);

}  // namespace samples
