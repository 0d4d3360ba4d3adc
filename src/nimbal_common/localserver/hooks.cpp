#include "nimbal_common/localserver/hooks_detail.hpp"

namespace nimbal_common::localserver {

// This build serves Linux: there is no application bundle, so the hooks end at their first step
// and the start goes on normally.
std::optional<std::filesystem::path> _mac_app() { return std::nullopt; }

bool mac_start(const std::filesystem::path& /*instance_file*/) {
  if (!_mac_app()) return false;
  return false;
}

bool _detach_on_mac(bool /*open_browser*/) { return false; }

}  // namespace nimbal_common::localserver
