#pragma once
// The object editor's and the colour editor's functions as the web app's editor seam wants
// them, and the application's two editor operations on its job list.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "vexel_svg/webapp/editor_seam.hpp"

namespace vexel_svg::webapp {

// The calls the process entry installs with set_editor: the editor session, the colour list
// ([{fill, paths}, ...]), recolouring (a JSON object old -> new; entries that are no text pair
// count as invalid pairs), the similar-colour proposal ({old: new}), and the application's
// open and save operations below. The reshape operation and the editor pool are not part of it.
EditorCalls editor_calls();

// App.open_svg: the done job of `svg` already listed (first in order whose dst is the same
// file, resolved), else a new finished job ("origin" "open") appended to the list. The scan is
// repeated under the lock just before the insertion, so two opens of one file at the same
// moment make one job. With `find_source` false no local picture is adopted as the job's
// source: an SVG uploaded from a phone must not make the source route send a picture of this
// computer to the phone. Raises the errors of reading the SVG and the refusal of an SVG
// without shapes; the job list is unchanged then.
core::Json open_svg_job(App& app, const std::filesystem::path& svg,
                        const std::optional<std::string>& name, bool find_source = true);

// App.poles_save: the save request `body` on the done job `job`; on success the job's counts
// are updated (a replacement) or a new finished job ("origin" "poles") is appended and its id
// added to the reply. Returns the reply record.
core::Json poles_save(App& app, const core::Json& job, const core::Json& body);

}  // namespace vexel_svg::webapp
