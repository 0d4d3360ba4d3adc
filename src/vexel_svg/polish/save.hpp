#pragma once
// Saving editor changes: the file work (`save`) and the request layer in front of it
// (`poles_save_files`), which the application's save method wraps with its job table.
//
// The page names objects by the ids of the session it opened and sends the session's stamp
// back; the stamp check is what makes those ids safe to apply to the file read again now.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "vexel_svg/polish/session.hpp"

namespace vexel_svg::polish {

inline constexpr const char* CHANGED_TEXT =
    "File SVG berubah sejak Poles dibuka. Tutup Poles lalu buka lagi.";
inline constexpr const char* ALL_DELETED_TEXT =
    "Semua objek terhapus. Tidak ada yang bisa disimpan.";
// At most this many deleted ids of one request are used.
inline constexpr std::size_t MAX_DELETED = 100000;

// Object id -> new outline as SVG path data (artboard units), in request order; for a key
// given twice the later entry counts.
using Edits = std::vector<std::pair<std::string, std::string>>;

struct Saved {
  // The files written: the SVG first, then the extras as the extra-format step gives them
  // (JPEG before EPS).
  std::vector<std::filesystem::path> paths;
  // The bytes of the SVG written, so that counts describe what this save wrote even when
  // another writer replaces the file right after.
  std::string svg;
  // The stamp of the written SVG, taken at once after the write; empty when it could not be
  // taken (the files are written all the same).
  std::string stamp;
};

// Writes the edited document of `src` to `dst` (default `src`) with the extra files of
// `formats`, all or nothing:
// - under the write locks of `src` and `dst`, the stamp of `src` is taken; when `stamp_seen` is
//   given and differs, core::ValueError CHANGED_TEXT and nothing is read;
// - the file is read and split into objects as opening does; objects selected by `deleted`
//   ("o" and ASCII digits, leading zeros allowed) are left out; an edit keyed exactly
//   "o<index>" whose path data gives at least one subpath replaces the object's outline
//   (colour and stroke width stay); deletion wins over an edit;
// - no object left: core::ValueError ALL_DELETED_TEXT;
// - the SVG (writer's generator, layer groups) and the extras are built, the destination's
//   folder made, the stamp of `src` checked again (CHANGED_TEXT when a writer outside the
//   locks changed it meanwhile), and everything written at once.
// Raises the errors of reading, parsing, building and writing; nothing changes then.
Saved save(const std::filesystem::path& src, const std::vector<std::string>& deleted,
           const std::optional<std::filesystem::path>& dst = std::nullopt,
           const std::vector<std::string>& formats = {"svg"},
           const std::optional<std::string>& stamp_seen = std::nullopt,
           const Edits& edits = {});

// What the request layer of a save did.
struct PolesSave {
  core::Json reply;                     // {ok, file, files, stamp} or a refusal {ok: false, ...}
  bool written = false;                 // files were written: the job table needs its update
  bool replaced = false;                // the job's own SVG was written over
  std::filesystem::path destination;    // the SVG written
  Counts counts;                        // of the SVG written (when `written`)
};

// The save request `body` (a JSON object: deleted, edits, replace, name, overwrite, stamp) on
// the done job `job` (its "dst" and "formats" are read), everything but the job table:
// - `deleted` that is neither falsy nor a list, or `edits` neither falsy nor a map: refused
//   with "Permintaan simpan tidak valid.", nothing read or written;
// - without `replace`, the copy's name is cleaned (`clean_name`) and refused when empty, when
//   it names the source itself (resolved paths), or, unless `overwrite`, when any file of its
//   output set exists ({ok: false, exists: true, message: "<name>.svg sudah ada di folder itu."});
// - `held` (when given) names copies that something else is about to write (a conversion whose
//   result name is reserved): such a name is refused as existing, even with `overwrite`, since
//   that writer would replace the copy when it ends;
// - a stamp that is neither null nor text refuses as a changed file;
// - permission errors of `save` become the "Illustrator?" message, other file system and
//   value errors their own text, and so do the program's other errors of reading and writing
//   the edits (malformed path data, coordinates too large to write); any other error passes on.
// The application's save method wraps it: when `written`, a replacement sets the job's paths,
// anchors and colors from `counts`; a save under a new name lists a finished copy of the job for
// `destination` and adds its "id" to the reply.
PolesSave poles_save_files(const core::Json& job, const core::Json& body,
                           const std::function<bool(const std::filesystem::path&)>& held = {});

namespace detail {
// JSON truth as requests use it: false, null, 0, "", [] and {} are false, all else true.
bool truthy(const core::Json& v);
// The value of `key` in the object `body`, or null when absent.
const core::Json& member(const core::Json& body, const char* key);
// A copy name cleaned for the file system: <>:"/\|?* and control characters become "_",
// spaces and full stops stripped at both ends, one ".svg" suffix (any case) removed and the
// ends stripped again, then cut to 200 bytes on a UTF-8 character boundary (and stripped once
// more). Empty when nothing usable is left.
std::string clean_name(const std::string& name);
// The index an "o<digits>" id selects (leading zeros allowed), or none.
std::optional<std::size_t> deleted_index(const std::string& id);
}  // namespace detail

}  // namespace vexel_svg::polish
