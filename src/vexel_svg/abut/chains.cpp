// Cutting a region-id image into border chains along the pixel cracks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexel_svg/abut/abut.hpp"

namespace vexel_svg::abut {
namespace {

enum Dir : uint8_t { E, W, S, N };

// The directions free at one vertex: at most four, kept without allocating.
struct Dirs {
  Dir d[4];
  int n = 0;
  void push_back(Dir x) { d[n++] = x; }
  bool empty() const { return n == 0; }
  Dir front() const { return d[0]; }
  const Dir* begin() const { return d; }
  const Dir* end() const { return d + n; }
};

// The grids and marks of one call. Vertex (y, x) is the pixel corner at point (x, y).
class Cracks {
 public:
  explicit Cracks(const core::Grid<int64_t>& rid) : h_(rid.height()), w_(rid.width()) {
    // The label grid framed by one ring of OUT, so that the picture's edges are cracks too.
    const std::size_t fw = static_cast<std::size_t>(w_) + 2;
    framed_.assign((static_cast<std::size_t>(h_) + 2) * fw, OUT);
    for (int y = 0; y < h_; ++y) {
      const int64_t* src = rid.row(y);
      int64_t* dst = framed_.data() + (static_cast<std::size_t>(y) + 1) * fw + 1;
      for (int x = 0; x < w_; ++x) dst[x] = src[x];
    }
    hor_.assign(static_cast<std::size_t>(h_ + 1) * w_, 0);
    for (int y = 0; y <= h_; ++y)
      for (int x = 0; x < w_; ++x) hor_[hi(y, x)] = label(y - 1, x) != label(y, x);
    ver_.assign(static_cast<std::size_t>(h_) * (w_ + 1), 0);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x <= w_; ++x) ver_[vi(y, x)] = label(y, x - 1) != label(y, x);
    deg_.assign(static_cast<std::size_t>(h_ + 1) * (w_ + 1), 0);
    for (int y = 0; y <= h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (hor_[hi(y, x)]) {
          ++deg_[di(y, x)];
          ++deg_[di(y, x + 1)];
        }
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x <= w_; ++x)
        if (ver_[vi(y, x)]) {
          ++deg_[di(y, x)];
          ++deg_[di(y + 1, x)];
        }
    used_h_.assign(hor_.size(), 0);
    used_v_.assign(ver_.size(), 0);
  }

  int h() const { return h_; }
  int w() const { return w_; }
  int deg(int y, int x) const { return deg_[di(y, x)]; }
  bool hor(int y, int x) const { return hor_[hi(y, x)] != 0; }
  bool used_h(int y, int x) const { return used_h_[hi(y, x)] != 0; }

  // Label of pixel (y, x), OUT outside the picture; -1 <= y <= h, -1 <= x <= w.
  int64_t label(int y, int x) const {
    return framed_[(static_cast<std::size_t>(y) + 1) * (static_cast<std::size_t>(w_) + 2) + (x + 1)];
  }

  // The present, unmarked cracks leaving vertex (y, x), in the order E, W, S, N.
  Dirs free(int y, int x) const {
    Dirs out;
    if (x < w_ && hor_[hi(y, x)] && !used_h_[hi(y, x)]) out.push_back(E);
    if (x > 0 && hor_[hi(y, x - 1)] && !used_h_[hi(y, x - 1)]) out.push_back(W);
    if (y < h_ && ver_[vi(y, x)] && !used_v_[vi(y, x)]) out.push_back(S);
    if (y > 0 && ver_[vi(y - 1, x)] && !used_v_[vi(y - 1, x)]) out.push_back(N);
    return out;
  }

  // Marks the crack leaving (y, x) towards d and moves there; the labels seen on the left and
  // on the right of that step, as the picture is viewed, land in `left` and `right`.
  void step(int& y, int& x, Dir d, int64_t& left, int64_t& right) {
    switch (d) {
      case E:
        used_h_[hi(y, x)] = 1;
        left = label(y - 1, x);
        right = label(y, x);
        ++x;
        break;
      case W:
        used_h_[hi(y, x - 1)] = 1;
        left = label(y, x - 1);
        right = label(y - 1, x - 1);
        --x;
        break;
      case S:
        used_v_[vi(y, x)] = 1;
        left = label(y, x);
        right = label(y, x - 1);
        ++y;
        break;
      default:
        used_v_[vi(y - 1, x)] = 1;
        left = label(y - 1, x - 1);
        right = label(y - 1, x);
        --y;
        break;
    }
  }

  // Follows cracks from (y, x), first towards d, through corners of exactly two cracks. At such
  // a corner only two labels meet, so the first step's labels hold for the whole chain.
  BorderChain walk(int y, int x, Dir d) {
    BorderChain c;
    c.P.push_back({static_cast<double>(x), static_cast<double>(y)});
    step(y, x, d, c.left, c.right);
    c.P.push_back({static_cast<double>(x), static_cast<double>(y)});
    int64_t l = 0, r = 0;
    while (deg(y, x) == 2) {
      const Dirs f = free(y, x);
      if (f.empty()) break;  // a loop has come back to its start
      step(y, x, f.front(), l, r);
      c.P.push_back({static_cast<double>(x), static_cast<double>(y)});
    }
    return c;
  }

 private:
  std::size_t hi(int y, int x) const { return static_cast<std::size_t>(y) * w_ + x; }
  std::size_t vi(int y, int x) const { return static_cast<std::size_t>(y) * (w_ + 1) + x; }
  std::size_t di(int y, int x) const { return static_cast<std::size_t>(y) * (w_ + 1) + x; }

  int h_, w_;
  std::vector<int64_t> framed_;
  std::vector<uint8_t> hor_, ver_, deg_, used_h_, used_v_;
};

bool contains(const Dirs& v, Dir d) {
  for (Dir e : v)
    if (e == d) return true;
  return false;
}

}  // namespace

std::vector<BorderChain> crack_chains(const core::Grid<int64_t>& rid) {
  std::vector<BorderChain> out;
  if (rid.height() <= 0 || rid.width() <= 0) return out;
  Cracks g(rid);
  const int h = g.h(), w = g.w();
  // Open chains, from every junction in row-major order.
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      if (g.deg(y, x) < 3) continue;
      const Dirs first = g.free(y, x);
      for (Dir d : first) {
        // A walk from this junction may already have come back along this crack.
        if (!contains(g.free(y, x), d)) continue;
        BorderChain c = g.walk(y, x, d);
        c.closed = false;
        out.push_back(std::move(c));
      }
    }
  // Closed loops: every crack left lies on a junction-free cycle, which has horizontal cracks;
  // its top-most, left-most one has the outside above it, so walking east runs clockwise on
  // screen with the inner label on the right. Marks only grow, so the cursor only moves on.
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!g.hor(y, x) || g.used_h(y, x)) continue;
      BorderChain c = g.walk(y, x, E);
      if (c.P.size() > 1 && c.P.back() == c.P.front()) c.P.pop_back();
      c.closed = true;
      out.push_back(std::move(c));
    }
  return out;
}

}  // namespace vexel_svg::abut
