// The in-process upscaler: the model run on the processor through the ncnn library's C
// interface (loaded at run time, so the program works without it), tile by tile.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "vexel_svg/upscale/upscale.hpp"
#include "vexel_svg/upscale/upscale_detail.hpp"

namespace vexel_svg::upscale {
namespace fs = std::filesystem;

// Doubles an RGB picture with a neural network: the picture is cut into tiles, each runs through a
// Network, and the doubled cells are pasted into one float picture that becomes bytes at the end.
// _with_ncnn resolves the library, builds the model paths and passes a factory to tiled_double,
// which sees only the Network interface and so works over any implementation. NcnnNetwork
// implements that interface through a table of function pointers that ncnn_api fills once and all
// instances share. The order matters: description, weights, then one extract per tile, in
// sequence.
int detail::ncnn_threads(unsigned logical) {
  if (logical == 0) return 1;
  return int(std::min(logical, 8u));
}

Picture8 detail::tiled_double(const Picture8& rgb, const NetworkFactory& make,
                              const std::string& param, const std::string& bin) {
  // One network serves all tiles, so the model is read once per picture. hardware_concurrency may
  // answer 0, which ncnn_threads turns into one thread.
  std::unique_ptr<Network> net = make(ncnn_threads(std::thread::hardware_concurrency()));
  // The weights are read only when the description loaded.
  if (net->load_param(param) != 0 || net->load_model(bin) != 0) {
    throw core::RuntimeError("model not loaded");
  }
  const int h = rgb.height(), w = rgb.width();
  core::Grid<float> out(2 * h, 2 * w, 3);
  std::vector<float> chw, o;
  for (int y = 0; y < h; y += CPU_TILE) {
    for (int x = 0; x < w; x += CPU_TILE) {
      // Context around the tile as far as the picture reaches; only the tile's own cell is kept,
      // so neighbouring results meet without overlap or blending.
      const int y0 = std::max(0, y - CPU_PAD), x0 = std::max(0, x - CPU_PAD);
      // With w = 400 and the tile at x = 192, columns 180 to 395 are read (pw = 216); the last
      // tile, at x = 384, reads 372 to 399.
      const int y1 = std::min(h, y + CPU_TILE + CPU_PAD), x1 = std::min(w, x + CPU_TILE + CPU_PAD);
      const int ph = y1 - y0, pw = x1 - x0;
      chw.assign(std::size_t(3) * ph * pw, 0.0f);
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < ph; ++i) {
          for (int j = 0; j < pw; ++j) {
            // The picture interleaves its channels, while the network wants whole planes, so the
            // channel is the slowest index here.
            chw[(std::size_t(c) * ph + i) * pw + j] = float(rgb(y0 + i, x0 + j, c)) / 255.0f;
          }
        }
      }
      o.clear();
      if (net->extract(chw, pw, ph, o) != 0) throw core::RuntimeError("ncnn failed");
      const int oh = 2 * ph, ow = 2 * pw;
      // The copy below reads up to index 3 * oh * ow - 1, so a shorter result has to be refused
      // first.
      if (o.size() < std::size_t(3) * oh * ow) throw core::RuntimeError("ncnn failed");
      const int th = 2 * (std::min(h, y + CPU_TILE) - y), tw = 2 * (std::min(w, x + CPU_TILE) - x);
      // The context is skipped in doubled pixels: x = 192 gives tx = 24, while the first column
      // has no left context and gives tx = 0.
      const int ty = 2 * (y - y0), tx = 2 * (x - x0);
      for (int i = 0; i < th; ++i) {
        for (int j = 0; j < tw; ++j) {
          for (int c = 0; c < 3; ++c) {
            out(2 * y + i, 2 * x + j, c) = o[(std::size_t(c) * oh + ty + i) * ow + tx + j];
          }
        }
      }
    }
  }
  Picture8 res(2 * h, 2 * w, 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Adding 0.5 makes the truncating cast round to nearest; the clamp comes first because
    // converting an out-of-range float is undefined. A value of 1.0 gives 255.5 and is clamped to
    // 255.
    res[i] = std::uint8_t(std::clamp(out[i] * 255.0f + 0.5f, 0.0f, 255.0f));
  }
  return res;
}

namespace {

// The part of the library's C interface the upscaler uses.
struct NcnnApi {
  using Handle = void*;
  // These signatures are written by hand and dlsym returns untyped addresses, so the compiler
  // cannot notice a mismatch with the library.
  Handle (*option_create)();
  void (*option_destroy)(Handle);
  void (*option_set_num_threads)(Handle, int);
  void (*option_set_use_vulkan_compute)(Handle, int);
  Handle (*net_create)();
  void (*net_destroy)(Handle);
  void (*net_set_option)(Handle, Handle);
  int (*net_load_param)(Handle, const char*);
  int (*net_load_model)(Handle, const char*);
  Handle (*extractor_create)(Handle);
  void (*extractor_destroy)(Handle);
  int (*extractor_input)(Handle, const char*, Handle);
  int (*extractor_extract)(Handle, const char*, Handle*);
  Handle (*mat_create_3d)(int, int, int, Handle);
  void (*mat_destroy)(Handle);
  int (*mat_get_w)(Handle);
  int (*mat_get_h)(Handle);
  int (*mat_get_c)(Handle);
  void* (*mat_get_channel_data)(Handle, int);
};

// Loaded once per process and kept for its lifetime.
const NcnnApi& ncnn_api() {
  static std::once_flag once;
  static NcnnApi api{};
  static std::string error;
  std::call_once(once, [] {
    void* lib = ::dlopen(std::string(NCNN_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = ::dlerror();
      error = e != nullptr ? e : "cannot load the ncnn library";
      return;
    }
    auto get = [&](auto& fn, const char* name) {
      void* s = ::dlsym(lib, name);
      // Only the first missing name is kept for the message.
      if (s == nullptr && error.empty()) error = std::string("ncnn library without ") + name;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(s);
    };
    get(api.option_create, "ncnn_option_create");
    get(api.option_destroy, "ncnn_option_destroy");
    get(api.option_set_num_threads, "ncnn_option_set_num_threads");
    get(api.option_set_use_vulkan_compute, "ncnn_option_set_use_vulkan_compute");
    get(api.net_create, "ncnn_net_create");
    get(api.net_destroy, "ncnn_net_destroy");
    get(api.net_set_option, "ncnn_net_set_option");
    get(api.net_load_param, "ncnn_net_load_param");
    get(api.net_load_model, "ncnn_net_load_model");
    get(api.extractor_create, "ncnn_extractor_create");
    get(api.extractor_destroy, "ncnn_extractor_destroy");
    get(api.extractor_input, "ncnn_extractor_input");
    get(api.extractor_extract, "ncnn_extractor_extract");
    get(api.mat_create_3d, "ncnn_mat_create_3d");
    get(api.mat_destroy, "ncnn_mat_destroy");
    get(api.mat_get_w, "ncnn_mat_get_w");
    get(api.mat_get_h, "ncnn_mat_get_h");
    get(api.mat_get_c, "ncnn_mat_get_c");
    get(api.mat_get_channel_data, "ncnn_mat_get_channel_data");
  });
  // Thrown outside call_once on purpose: an exception inside would leave the flag unset and repeat
  // the load. This way a failure is remembered and every later call raises the same message.
  if (!error.empty()) throw core::RuntimeError(error);
  return api;
}

class NcnnNetwork : public detail::Network {
 public:
  explicit NcnnNetwork(int threads) : api_(ncnn_api()) {
    opt_ = api_.option_create();
    api_.option_set_use_vulkan_compute(opt_, 0);
    api_.option_set_num_threads(opt_, threads);
    net_ = api_.net_create();
    // The options must be set before the model is loaded, because ncnn prepares its layers
    // according to them.
    api_.net_set_option(net_, opt_);
  }
  ~NcnnNetwork() override {
    api_.net_destroy(net_);
    api_.option_destroy(opt_);
  }
  // A copy would share both handles and destroy them twice.
  NcnnNetwork(const NcnnNetwork&) = delete;
  NcnnNetwork& operator=(const NcnnNetwork&) = delete;

  int load_param(const std::string& path) override { return api_.net_load_param(net_, path.c_str()); }
  int load_model(const std::string& path) override { return api_.net_load_model(net_, path.c_str()); }

  // Each tile gets a fresh extractor, since an ncnn extractor caches the results it has computed.
  // With status 0 but no result, `out` stays as the caller cleared it, and the size check in
  // tiled_double rejects it.
  int extract(const std::vector<float>& chw, int w, int h, std::vector<float>& out) override {
    void* ex = api_.extractor_create(net_);
    // Copied plane by plane: the library keeps its own (aligned) channel stride.
    void* mat = api_.mat_create_3d(w, h, 3, nullptr);
    for (int c = 0; c < 3; ++c) {
      std::memcpy(api_.mat_get_channel_data(mat, c), chw.data() + std::size_t(c) * w * h,
                  sizeof(float) * std::size_t(w) * h);
    }
    // "data" and "output" must match the blob names in the model's description file.
    api_.extractor_input(ex, "data", mat);
    void* res = nullptr;
    const int status = api_.extractor_extract(ex, "output", &res);
    if (status == 0 && res != nullptr) {
      const int ow = api_.mat_get_w(res), oh = api_.mat_get_h(res);
      // `out` gets three planes whatever the model returns: extra channels are dropped and absent
      // ones stay zero.
      const int oc = std::min(3, api_.mat_get_c(res));
      out.assign(std::size_t(3) * ow * oh, 0.0f);
      for (int c = 0; c < oc; ++c) {
        std::memcpy(out.data() + std::size_t(c) * ow * oh, api_.mat_get_channel_data(res, c),
                    sizeof(float) * std::size_t(ow) * oh);
      }
      api_.mat_destroy(res);
    }
    api_.mat_destroy(mat);
    api_.extractor_destroy(ex);
    return status;
  }

 private:
  // Refers to the static table in ncnn_api, which outlives every network.
  const NcnnApi& api_;
  void* opt_ = nullptr;
  void* net_ = nullptr;
};

fs::path model_folder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "ai" / "models";
}

}  // namespace

Picture8 _with_ncnn(const Picture8& rgb) {
  ncnn_api();  // a library that does not load fails here, before any work
  const fs::path models = model_folder();
  return detail::tiled_double(
      rgb, [](int threads) { return std::make_unique<NcnnNetwork>(threads); },
      (models / (std::string(MODEL) + ".param")).string(),
      (models / (std::string(MODEL) + ".bin")).string());
}

}  // namespace vexel_svg::upscale
