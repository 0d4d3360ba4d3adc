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

// The program found in its folders, or nothing. A folder qualifies when it holds a regular file
// PROGRAM and a subfolder "models"; tried in order: "ai" beside the running executable, then the
// folder named by NIMBAL_UPSCALER (read on every call; unset or empty names no folder: the
// current folder is never searched by default, so a program planted where the user happens to
// start from never runs). The path returned is absolute.
std::optional<std::filesystem::path> _exe();
// Whether the Vulkan loader can be loaded; probed once per process, then cached.
bool _vulkan_present();
// `_exe()` when the Vulkan loader is present, else nothing (no folder is tested).
std::optional<std::filesystem::path> _program();
// Whether the in-process upscaler is present: the ncnn library loads and the model's weights
// (MODEL + ".bin") lie in "ai/models" beside the running executable.
bool _has_ncnn();

// One run of the program `exe` on the RGB picture `rgb`, writing its result to `work` (an
// existing file): the input copy is written into a private folder made for the run (removed
// afterwards on every way out), the program runs there by absolute path with the argument vector
// exe -i <copy> -o <work> -n MODEL -s 2 -m <exe's folder>/models, its output discarded, killed
// at `timeout`. Raises core::RuntimeError "upscale failed" for a nonzero exit or an output that
// is missing or empty, core::TimeoutError at the limit, the loader's errors for an unreadable
// output; returns the output as an RGB picture.
Picture8 _with_program(const std::filesystem::path& exe, const Picture8& rgb,
                       const std::filesystem::path& work,
                       std::chrono::milliseconds timeout = std::chrono::seconds(TIMEOUT));

// The RGB picture `rgb` doubled in process by the ncnn network (CPU_TILE tiles with CPU_PAD of
// context each side, only each tile's own doubled cell kept). Raises core::RuntimeError "model
// not loaded" or "ncnn failed"; the library's load errors pass through.
Picture8 _with_ncnn(const Picture8& rgb);

// `big` (2h x 2w x 3) with every 2 x 2 block whose mean drifted from its pixel of `small`
// (h x w x 3) by at most DRIFT in every channel shifted by that drift (rounded, clamped to
// 0..255); other blocks unchanged. Raises core::ValueError unless `big` is exactly twice `small`.
Picture8 _true_colours(const Picture8& big, const Picture8& small);

namespace detail {

// A loaded network of the in-process upscaler, as the tiling sees it.
class Network {
 public:
  virtual ~Network() = default;
  // Loads the description / the weights; 0 on success.
  virtual int load_param(const std::string& path) = 0;
  virtual int load_model(const std::string& path) = 0;
  // Runs one tile: `chw` is 3 planes (R, G, B) of `h` x `w` floats 0..1; on status 0, `out`
  // holds 3 planes of 2h x 2w floats. Returns the status.
  virtual int extract(const std::vector<float>& chw, int w, int h, std::vector<float>& out) = 0;
};
using NetworkFactory = std::function<std::unique_ptr<Network>(int num_threads)>;

// Threads of the network: the logical processor count, within 1..8 (1 when unknown, i.e. 0).
int ncnn_threads(unsigned logical);
// The tiling of `_with_ncnn` over any network made by `make` with the model files at
// `param` and `bin`.
Picture8 tiled_double(const Picture8& rgb, const NetworkFactory& make, const std::string& param,
                      const std::string& bin);

// Whether the shared library `name` loads (default search, never a relative path).
bool library_loads(const std::string& name);

// The upscalers one `upscale` call may use: the program (when found) and the in-process
// doubling (when present).
struct Upscalers {
  std::optional<std::filesystem::path> exe;
  std::function<Picture8(const Picture8&)> in_process;
};
// `upscale` with the given upscalers.
std::optional<std::filesystem::path> upscale_with(const std::filesystem::path& src,
                                                  const Upscalers& ups);

// Source pixels composited over white (RGBA 8-bit -> RGB 8-bit, weight alpha / 255).
Picture8 over_white(const Picture8& rgba);

}  // namespace detail

}  // namespace vexel_svg::upscale
