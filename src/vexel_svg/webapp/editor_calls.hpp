#pragma once
// The object editor's and the colour editor's functions as the web app's editor seam wants
// them. (The application's own two editor operations, App::open_svg and App::poles_save, are
// defined beside them, in editor_calls.cpp.)
#include "vexel_svg/webapp/editor_seam.hpp"

namespace vexel_svg::webapp {

// The calls the process entry installs with set_editor: the editor session, the reshape
// operation (objects: the entries of a JSON object whose values are texts; fills: a JSON
// object or none), the colour list ([{fill, paths}, ...]), recolouring (a JSON object
// old -> new; entries that are no text pair count as invalid pairs), the similar-colour
// proposal ({old: new}), and the shutdown of the editor's worker pool, which App::close calls.
EditorCalls editor_calls();

}  // namespace vexel_svg::webapp
