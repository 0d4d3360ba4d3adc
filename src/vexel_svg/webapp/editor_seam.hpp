#pragma once
// The one place where the web app reaches the object editor and the colour editor.
//
// The web app and its request handler call whatever functions are installed here. The process
// entry installs the editor's functions once, before the server starts; tests install their
// own. Nothing else changes them. A call that nobody installed fails with NotImplementedError;
// shutting down an editor pool that nobody installed does nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vexel_svg::webapp {

struct EditorCalls {
  // A finished result SVG opened for the editor: the editor's session map.
  std::function<core::Json(const std::filesystem::path& svg)> open_svg;
  // One reshape operation on the given objects (id -> path data) of a w x h artboard; `axis`
  // and `fills` may be null. The reply map, passed on unchanged.
  std::function<core::Json(const std::string& op, int level, const core::Json& items, double w,
                           double h, const core::Json& axis, const core::Json& fills)>
      reshape_op;
  // The colours of a result SVG, most frequent first.
  std::function<core::Json(const std::filesystem::path& svg)> colours;
  // Replaces fills (fill -> fill) in a result and its sibling files; the number of files written.
  std::function<int(const std::filesystem::path& svg, const core::Json& mapping)> recolor;
  // A proposed mapping of similar colours (colour distance below `de`).
  std::function<core::Json(const std::filesystem::path& svg, double de)> similar_map;
  // Shuts the editor's own worker pool down without waiting, cancelling work not yet started,
  // and forgets it (nothing when it was never made).
  std::function<void()> shutdown_pool;
};

// Installs the editor's calls (call once, at process start). Members left empty stay
// uninstalled.
void set_editor(EditorCalls calls);
// The installed calls; each uninstalled one fails with NotImplementedError (shutdown_pool: a
// call that does nothing).
const EditorCalls& editor();

}  // namespace vexel_svg::webapp
