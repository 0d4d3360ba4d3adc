/*
 * Turns the figures of a finished conversion into short advice strings. Each rule tests its
 * condition and appends its own text, except that the two size rules exclude each other. The list
 * is cut to three at the end, so the order of the rules is their priority. Small helpers read
 * flags out of the loosely typed statistics map and format large counts.
 */
#include "vexel_svg/convert/tips.hpp"

#include <algorithm>

namespace vexel_svg::convert {
namespace {

// Truthiness of a statistics entry; an absent one is false.
bool stat_true(const core::Json& stats, const char* key) {
  if (!stats.is_object()) return false;
  auto it = stats.find(key);
  if (it == stats.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // A count works as a flag too: "icons" at 0 reads as false, at 3 as true.
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

// 15001 -> "15.001": groups of three digits from the right, "." between them.
std::string grouped(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The digits still to come decide the place of the dot: in 15001 it goes in at i = 2, where
    // three remain. Without i > 0 a number such as 150000 would begin with a dot.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace

std::vector<std::string> tips(const core::Json& stats, std::pair<int, int> size,
                              const tracer::TraceOptions& options, long long paths,
                              long long anchors, long long colors) {
  const auto [w, h] = size;
  const int m = std::max(w, h);
  const std::string dims = std::to_string(w) + "\u00d7" + std::to_string(h);
  std::vector<std::string> out;
  // A picture of 800 pixels that was already enlarged fails this test but still gets the second
  // text; one of 1500 then gets neither.
  if (m <= UPSCALE_MAX && options.ai_upscale && !stat_true(stats, "ai_upscale")) {
    out.push_back("Gambar ini kecil (" + dims +
                  ") dan tidak bisa diperbesar AI di komputer ini (perlu kartu grafis dengan "
                  "Vulkan). Detail kecil bisa hilang: generate gambarnya di resolusi 2K.");
  } else if (m < 1200) {
    out.push_back("Gambar ini kecil (" + dims +
                  "). Untuk hasil paling rapi, generate di resolusi 2K atau lebih.");
  }
  if (colors > 80 && options.palette == "full-tone" && options.colors <= 10) {
    out.push_back("Ada " + std::to_string(colors) +
                  " warna. Ini mungkin ilustrasi berbayang: coba jenis Otomatis atau Ilustrasi.");
  }
  if (anchors > 15000) {
    out.push_back(grouped(anchors) +
                  " anchor, berat dibuka di Illustrator. Coba Ilustrasi warna sedang atau ringkas.");
  }
  if (options.split_icons && !stat_true(stats, "icons")) {
    out.push_back(
        "Tidak terbaca sebagai ikon set: tiap ikon harus dipisah ruang kosong yang jelas.");
  }
  // The key is looked up only after contains() has found it, because a const map cannot add a
  // missing entry. A null preset, stored when no automatic choice was made, compares unequal.
  const bool chose_illustration = stats.is_object() && stats.contains("preset") &&
                                  stats["preset"] == "illustration";
  if (chose_illustration && paths < 40) {
    out.push_back(
        "Dipilih Ilustrasi, tapi bentuknya sedikit. Kalau ini ikon flat, jenis Ikon lebih cepat.");
  }
  if (out.size() > 3) out.resize(3);
  return out;
}

}  // namespace vexel_svg::convert
