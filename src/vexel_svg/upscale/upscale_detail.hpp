#pragma once
// Module-private parts of the upscaler: the program search, the two doublings, the colour
// correction and the seams the tests drive them through; callers use upscale.hpp.
#include "vexel_svg/upscale/upscale.hpp"

namespace vexel_svg::upscale {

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
