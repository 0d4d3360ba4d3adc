#pragma once
// The sampled Gaussian filter along one line of samples, shared by outline smoothing and the
// mask blur of the tracing driver: standard deviation sigma in samples, radius
// floor(4 * sigma + 0.5), weights exp(-m^2 / (2 sigma^2)) normalised to sum 1. Sums are taken
// in double precision, centre first and then the symmetric pairs from the outermost inwards.
#include <cstddef>
#include <vector>

namespace vexel_svg::contour::detail {

// How a line is continued beyond its ends.
enum class Border { constant_zero, nearest, wrap };

// The normalised weights w[0..radius] (w[m] = w[-m]).
std::vector<double> gaussian_weights(double sigma);

// Copies the n samples in[0], in[stride], ... into `ext` with `radius` border samples on each
// side (ext[radius + k] = in[k * stride]), continued by `border`; a wrap repeats the line as
// often as needed.
template <class T>
void extend_line(const T* in, int n, std::ptrdiff_t stride, int radius, Border border,
                 std::vector<double>& ext);

// out[k * out_stride] = sum over m of w[|m|] * ext[radius + k + m], for k = 0 .. n-1.
void gaussian_line(const std::vector<double>& w, const std::vector<double>& ext, int n,
                   double* out, std::ptrdiff_t out_stride);

}  // namespace vexel_svg::contour::detail
