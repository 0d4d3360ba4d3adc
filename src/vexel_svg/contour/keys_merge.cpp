// Key kinds and the merging of keys closer than KEY_MERGE along the loop into the ascending
// anchor list.
#include <algorithm>

#include "core/stats.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour::detail {

const char* key_word(KeyKind kind) {
  switch (kind) {
    case KeyKind::corner: return "corner";
    case KeyKind::line: return "line";
    case KeyKind::bend: return "bend";
    case KeyKind::tip: return "tip";
    case KeyKind::inflection: break;
  }
  return "inflection";
}

void KeyFitter::merge_keys() {
  // A loop without any key gets one at its sharpest sample.
  if (keys.empty()) keys[static_cast<int>(core::argmax(ak))] = KeyKind::tip;
  merged.clear();
  // Each key is measured from the last key kept; the stronger kind wins, the earlier on a tie.
  for (const auto& [i, kind] : keys) {
    if (!merged.empty() && (i - merged.back()) * ds < KEY_MERGE) {
      if (kind < keys.at(merged.back())) merged.back() = i;
      continue;
    }
    merged.push_back(i);
  }
  if (merged.size() > 1 && (merged.front() + n - merged.back()) * ds < KEY_MERGE) {
    if (keys.at(merged.back()) < keys.at(merged.front()))
      merged.front() = merged.back();
    merged.pop_back();
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
}

}  // namespace vexel_svg::contour::detail
