/*
 * Filters a line of samples in three ordered steps: gaussian_weights makes half of a symmetric
 * kernel, extend_line pads the samples, and gaussian_line sums the products. The padding must use
 * the kernel's radius, because gaussian_line derives it from the weight count and reads that far
 * beyond each end without a bounds check.
 */
#include "vexel_svg/contour/detail/gauss.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"

namespace vexel_svg::contour::detail {

std::vector<double> gaussian_weights(double sigma) {
  // Sigma 1 gives radius 4 and nine full weights; sigma 0.1 gives radius 0, a single weight of 1.
  const int radius = static_cast<int>(4.0 * sigma + 0.5);
  const double sigma2 = sigma * sigma;
  std::vector<double> full(2 * radius + 1);
  double sum = 0.0;
  for (int m = -radius; m <= radius; ++m) {
    full[m + radius] = std::exp(-0.5 / sigma2 * static_cast<double>(m * m));
    sum += full[m + radius];
  }
  std::vector<double> w(radius + 1);
  // The divisor covers both sides, so the returned half alone sums to more than 1 when radius is
  // positive.
  for (int m = 0; m <= radius; ++m) w[m] = full[m + radius] / sum;
  return w;
}

template <class T>
void extend_line(const T* in, int n, std::ptrdiff_t stride, int radius, Border border,
                 std::vector<double>& ext) {
  ext.assign(static_cast<std::size_t>(n) + 2 * radius, 0.0);
  for (int i = -radius; i < n + radius; ++i) {
    int src = i;
    if (i < 0 || i >= n) {
      if (border == Border::constant_zero) continue;
      // For n = 3, wrapping maps -1 to 2 and 4 to 1.
      src = border == Border::nearest ? std::clamp(i, 0, n - 1)
                                      : static_cast<int>(core::pmod(static_cast<long long>(i), n));
    }
    ext[i + radius] = static_cast<double>(in[src * stride]);
  }
}

template void extend_line<double>(const double*, int, std::ptrdiff_t, int, Border,
                                  std::vector<double>&);
template void extend_line<float>(const float*, int, std::ptrdiff_t, int, Border,
                                 std::vector<double>&);

void gaussian_line(const std::vector<double>& w, const std::vector<double>& ext, int n,
                   double* out, std::ptrdiff_t out_stride) {
  const int radius = static_cast<int>(w.size()) - 1;
  for (int k = 0; k < n; ++k) {
    const double* c = ext.data() + radius + k;
    double acc = c[0] * w[0];
    for (int m = radius; m >= 1; --m) acc += (c[-m] + c[m]) * w[m];
    out[k * out_stride] = acc;
  }
}

}  // namespace vexel_svg::contour::detail
