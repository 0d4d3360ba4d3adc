#pragma once
// Grid<T>: a dense h x w (x channels) raster in row-major order with value semantics.
// Label images are Grid<int32_t>, masks Grid<uint8_t> holding 0/1, pictures Grid<float> with
// 3 or 4 channels. To call OpenCV, wrap the storage in a cv::Mat header for the call only.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

template <class T>
class Grid {
 public:
  Grid() = default;
  Grid(int h, int w, int channels = 1, T fill = T{})
      : h_(h), w_(w), c_(channels), data_(static_cast<std::size_t>(h) * w * channels, fill) {}

  int height() const { return h_; }
  int width() const { return w_; }
  int channels() const { return c_; }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }

  T& operator()(int y, int x) { return data_[idx(y, x, 0)]; }
  const T& operator()(int y, int x) const { return data_[idx(y, x, 0)]; }
  T& operator()(int y, int x, int c) { return data_[idx(y, x, c)]; }
  const T& operator()(int y, int x, int c) const { return data_[idx(y, x, c)]; }

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  T* row(int y) { return data_.data() + static_cast<std::size_t>(y) * w_ * c_; }
  const T* row(int y) const { return data_.data() + static_cast<std::size_t>(y) * w_ * c_; }
  std::vector<T>& vec() { return data_; }
  const std::vector<T>& vec() const { return data_; }

  auto begin() { return data_.begin(); }
  auto end() { return data_.end(); }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }

  void fill(T v) { std::fill(data_.begin(), data_.end(), v); }
  bool in_bounds(int y, int x) const { return y >= 0 && x >= 0 && y < h_ && x < w_; }
  bool same_shape(const Grid& o) const { return h_ == o.h_ && w_ == o.w_ && c_ == o.c_; }

  friend bool operator==(const Grid& a, const Grid& b) {
    return a.h_ == b.h_ && a.w_ == b.w_ && a.c_ == b.c_ && a.data_ == b.data_;
  }

 private:
  std::size_t idx(int y, int x, int c) const {
    assert(y >= 0 && y < h_ && x >= 0 && x < w_ && c >= 0 && c < c_);
    return (static_cast<std::size_t>(y) * w_ + x) * c_ + c;
  }
  int h_ = 0, w_ = 0, c_ = 1;
  std::vector<T> data_;
};

using Mask = Grid<uint8_t>;
using Labels = Grid<int32_t>;
using Image = Grid<float>;

}  // namespace core
