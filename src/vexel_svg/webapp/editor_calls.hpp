#pragma once
// The one place where the web app reaches the object editor and the colour editor, in the JSON
// that the routes speak.
//
// The routes and App::close call `editor()`: the editors' own functions. A test may install
// stand-ins of its own (a recording editor, failures on demand) before its server runs; nothing
// else changes them.
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"

namespace vexel_svg::webapp {

struct EditorCalls {
  // A finished result SVG opened for the editor: the editor's session map.
  std::function<core::Json(const std::filesystem::path& svg)> open_svg;
  // One reshape operation on the given objects (the entries of a JSON object whose values are
  // texts: id -> path data) of a w x h artboard; `axis` may be null, `fills` a JSON object or
  // none. The reply map, passed on unchanged.
  std::function<core::Json(const std::string& op, int level, const core::Json& items, double w,
                           double h, const core::Json& axis, const core::Json& fills)>
      reshape_op;
  // The colours of a result SVG, most frequent first: [{fill, paths}, ...].
  std::function<core::Json(const std::filesystem::path& svg)> colours;
  // Replaces fills (a JSON object old -> new; entries that are no text pair count as invalid
  // pairs) in a result and its sibling files; the number of files written.
  std::function<int(const std::filesystem::path& svg, const core::Json& mapping)> recolor;
  // A proposed mapping of similar colours (colour distance below `de`): {old: new}.
  std::function<core::Json(const std::filesystem::path& svg, double de)> similar_map;
  // Shuts the editor's own worker pool down without waiting, cancelling work not yet started,
  // and forgets it (nothing when it was never made).
  std::function<void()> shutdown_pool;
};

// Installs stand-ins (tests only; before the server runs). Members left empty are the editors'
// own calls, so set_editor({}) puts every call back.
void set_editor(EditorCalls calls);
// The calls in use.
const EditorCalls& editor();

}  // namespace vexel_svg::webapp
