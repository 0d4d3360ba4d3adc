// The store file "phone.json": the paired phone's record, read at start and written after
// every change of pairing.
#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "nimbal_common/phone/detail.hpp"

namespace nimbal_common::phone::detail {

std::shared_ptr<const core::Json> load_store(const std::filesystem::path& store) {
  // Anything but a file in its place (a folder) holds no pairing: the stream would fail inside.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(store, ec)) return nullptr;
  std::ifstream in(store, std::ios::binary);
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  // The JSON parser would skip a byte-order mark; the store never holds one, so a file that
  // begins with it was not written by us and counts as malformed.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return nullptr;
  try {
    core::Json top = core::loads(text);
    if (!top.is_object()) return nullptr;
    auto it = top.find("device");
    if (it == top.end() || !it->is_object()) return nullptr;
    auto hash = it->find("hash");
    if (hash == it->end() || !hash->is_string()) return nullptr;
    return std::make_shared<const core::Json>(*it);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string store_text(const core::Json* device) {
  core::Json top = core::Json::object();
  top["device"] = device ? *device : core::Json(nullptr);
  return core::dumps(top, 1, true);
}

}  // namespace nimbal_common::phone::detail
