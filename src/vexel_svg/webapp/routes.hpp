#pragma once
// Helpers the route files of the web API share (and their tests); not for other modules.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "nimbal_common/localserver/handler.hpp"
#include "vexel_svg/webapp/webapp.hpp"

namespace vexel_svg::webapp {

// The job id when `path` is exactly prefix + 12 characters of 0-9 and a-f + suffix.
std::optional<std::string> job_id_in(const std::string& path, std::string_view prefix,
                                     std::string_view suffix = "");

// The first value of a query or form parameter; "" when it has none.
std::string first_of(const nimbal_common::localserver::Query& q, const char* name);

// A request value that names an operation or action as text: a text as it is, "" when not set
// (null, false, 0, empty), any other value a text of its own that names nothing.
std::string request_text(const core::Json& v);

// The name an upload is known by: the "name" parameter (`fallback` when there is none) cut to
// NAME_CHARS characters, and the last component of that.
struct UploadName {
  std::string sent;  // as cut: what the error messages show
  std::string last;  // what the job is listed under
};
UploadName upload_name(const nimbal_common::localserver::Query& q, const char* fallback);

// A file system error or a value error (bad text, not an SVG of the program): the failures
// that routes turn into a reply; anything else ends the request.
bool is_file_or_value_error(const std::exception& e);

// Creates `path` as a new file (never an existing one, never through a link), owner-only, and
// writes `bytes` to it. Raises the file system's error; a file that existed is FileExistsError.
void write_new_file(const fs::path& path, std::string_view bytes);

}  // namespace vexel_svg::webapp
