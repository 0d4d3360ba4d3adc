#pragma once
// The AI upscaler: a small picture is doubled by a cartoon super-resolution network before it is
// traced, so thin gaps, fingers and small buttons become large enough to trace. Two upscalers
// exist, tried in this order: the external program (run only where the Vulkan loader can be
// loaded) and the same model run in process on the processor through the ncnn library. Both are
// optional parts of an installation; without them nothing is upscaled and nothing fails.
//
// Upscaling is best effort: once its temporary file exists, every failure ends in "no result"
// and the conversion goes on with the source picture.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/grid.hpp"

namespace vexel_svg::upscale {

// Model given to the program ("-n") and the stem of the in-process model files.
inline constexpr std::string_view MODEL = "realesr-animevideov3-x2";
// Longest stored side (pixels, inclusive) of a picture that qualifies.
inline constexpr int UPSCALE_BELOW = 2000;
// Time limit of one program run, seconds.
inline constexpr int TIMEOUT = 120;
// File name of the external program (its Linux build carries no ".exe").
inline constexpr std::string_view PROGRAM = "realesrgan-ncnn-vulkan";
// Loader library whose presence says the program can run here.
inline constexpr std::string_view VULKAN_LIBRARY = "libvulkan.so.1";
// Library of the in-process upscaler (its C interface).
inline constexpr std::string_view NCNN_LIBRARY = "libncnn.so.1";
// Colour drift (8-bit units per channel) up to which a doubled 2 x 2 block is pulled back onto
// its source pixel.
inline constexpr double DRIFT = 12.0;
// Tile side and context margin on each side of the in-process path, source pixels.
inline constexpr int CPU_TILE = 192;
inline constexpr int CPU_PAD = 12;

// An 8-bit picture, height x width x channels (3: red, green, blue; 4: with straight alpha).
using Picture8 = core::Grid<std::uint8_t>;

// What a picture file's header says, before any pixel is decoded: the stored width and height
// (no EXIF rotation applied) and the EXIF orientation (1 when the file has none).
struct PictureHeader {
  int width = 0, height = 0;
  int orientation = 1;
};
// Raises the loading errors of the picture loader (missing file, not a picture).
PictureHeader read_header(const std::filesystem::path& src);

// Whether the picture at `src` qualifies: longest stored side at most UPSCALE_BELOW and EXIF
// orientation 1 (rotated or mirrored pictures are never upscaled). Any error answers false.
bool needed(const std::filesystem::path& src);

// The picture at `src` doubled by the first usable upscaler, colour-corrected against the source
// (`_true_colours`), its transparency restored (a Lanczos-resized alpha; RGB when the source is
// fully opaque), saved as PNG in a new temporary file that the caller owns and removes. Nothing
// when no upscaler is usable (nothing is created) or any step after the temporary file exists
// fails (the file is removed again). Size and orientation are not checked here (`needed`).
// Errors creating the temporary file reach the caller.
std::optional<std::filesystem::path> upscale(const std::filesystem::path& src);

// Whether any upscaler can run here.
bool available();

}  // namespace vexel_svg::upscale
