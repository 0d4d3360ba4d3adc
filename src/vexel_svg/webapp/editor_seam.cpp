/*
 * Holds one process-wide set of editor functions and makes sure that each member can be called.
 * Installing passes the given set through a filler that puts a throwing lambda, or for the pool
 * shutdown an empty one, in each vacant member, then overwrites the shared set. Readers get a
 * reference to it, so installation must come before other threads call through it.
 */
#include "vexel_svg/webapp/editor_seam.hpp"

#include "core/errors.hpp"

namespace vexel_svg::webapp {

namespace {

[[noreturn]] void missing(const char* what) {
  throw core::NotImplementedError(std::string("the object editor's ") + what +
                                  " is not installed in this program");
}

EditorCalls with_fallbacks(EditorCalls c) {
  namespace fs = std::filesystem;
  using core::Json;
  if (!c.open_svg) c.open_svg = [](const fs::path&) -> Json { missing("open_svg"); };
  if (!c.reshape_op)
    c.reshape_op = [](const std::string&, int, const Json&, double, double, const Json&,
                      const Json&) -> Json { missing("reshape_op"); };
  if (!c.colours) c.colours = [](const fs::path&) -> Json { missing("colours"); };
  if (!c.recolor) c.recolor = [](const fs::path&, const Json&) -> int { missing("recolor"); };
  if (!c.similar_map)
    c.similar_map = [](const fs::path&, double) -> Json { missing("similar_map"); };
  if (!c.shutdown_pool) c.shutdown_pool = [] {};
  return c;
}

// Set once by the process entry (or a test) before the server runs; read-only afterwards.
EditorCalls& installed() {
  static EditorCalls calls = with_fallbacks({});
  return calls;
}

}  // namespace

// Nothing is merged with the earlier set: a member left empty here returns to its fallback even if
// a previous call had installed it.
void set_editor(EditorCalls calls) { installed() = with_fallbacks(std::move(calls)); }

const EditorCalls& editor() { return installed(); }

}  // namespace vexel_svg::webapp
