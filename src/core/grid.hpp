#pragma once
// Grid<T>: a dense h x w (x channels) raster in row-major order with value semantics.
// Label images are Grid<int32_t>, masks Grid<uint8_t> holding 0/1, pictures Grid<float> with
// 3 or 4 channels. To call OpenCV, wrap the storage in a cv::Mat header for the call only.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace core {

// Asks a Grid for values that are left as they come: for a picture that the caller writes
// whole straight away. Filling it first costs a pass over memory, and on a large fresh block
// it is the filling thread that takes every page fault; unfilled, the threads that write the
// bands touch their own pages.
struct NoFill {};
inline constexpr NoFill no_fill{};

// std::allocator, except that an element made without a value is default-initialised (left as
// it is, for the arithmetic types a Grid holds) instead of value-initialised (zeroed). Elements
// made from values (fill, copy) are built as std::allocator_traits builds them without a
// construct of the allocator's own.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
};

template <class T>
class Grid {
 public:
  using Storage = std::vector<T, DefaultInitAllocator<T>>;

  Grid() = default;
  Grid(int h, int w, int channels = 1, T fill = T{})
      : h_(h), w_(w), c_(channels), data_(static_cast<std::size_t>(h) * w * channels, fill) {}
  // Every value unset: the caller writes them all before any is read.
  Grid(int h, int w, int channels, NoFill)
      : h_(h), w_(w), c_(channels), data_(static_cast<std::size_t>(h) * w * channels) {}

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
  Storage& vec() { return data_; }
  const Storage& vec() const { return data_; }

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
  Storage data_;
};

using Mask = Grid<uint8_t>;
using Labels = Grid<int32_t>;
using Image = Grid<float>;

}  // namespace core
