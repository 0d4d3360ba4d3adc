// The web API's routes of the colour editor and the object editor ("Poles"): recolouring a
// result, one reshape operation, saving the editor's changes.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/convert/write_lock.hpp"
#include "vexel_svg/convert/system_text.hpp"
#include "vexel_svg/polish/reshape_op.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"
#include "vexel_svg/webapp/handler.hpp"
#include "vexel_svg/webapp/routes.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

// Similar colours are those closer than this colour distance.
constexpr double SIMILAR_DE = 6.0;

// The editor's count limits, applied while a body of up to POLES_BODY bytes is read: reading
// an operation's body ends with the object past the most one request may carry (the operation
// refuses such a request whatever follows), and a save reads no deleted ids beyond those it uses.
constexpr core::JsonCap OP_CAPS[] = {
    {"paths", static_cast<std::size_t>(polish::MAX_OP), core::JsonCap::Over::stop}};
constexpr core::JsonCap SAVE_CAPS[] = {
    {"deleted", polish::MAX_DELETED, core::JsonCap::Over::keep_first}};

const char* kind_name(const Json& v) {
  if (v.is_array()) return "list";
  if (v.is_object()) return "dict";
  return "NoneType";
}

std::string strip(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}


// The level: 2 when not set; a number without its fraction; a text that spells a whole number.
int level_of(const Json& v) {
  if (!truthy(v)) return 2;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // Far outside 1..3 any whole number means the same: the operation's default.
    if (!(std::fabs(d) < 1e9)) return 0;
    return static_cast<int>(d);
  }
  if (v.is_string()) {
    const std::string t = strip(v.get<std::string>());
    std::size_t i = t.empty() ? 0 : (t[0] == '+' || t[0] == '-') ? 1 : 0;
    bool digits = i < t.size();
    for (std::size_t k = i; k < t.size(); ++k)
      if (t[k] < '0' || t[k] > '9') digits = false;
    if (!digits)
      throw core::ValueError("invalid literal for int() with base 10: " +
                             core::quoted_text(v.get<std::string>()));
    if (t.size() - i > 9) return 0;
    return std::stoi(t);
  }
  throw core::TypeError(std::string("int() argument must be a string, a bytes-like object or a "
                                    "real number, not '") + kind_name(v) + "'");
}

// A width or height: 1 when not set or 0; a number, or a text that spells one; never endless.
double size_of(const Json& v) {
  if (!truthy(v)) return 1.0;
  double d = 0.0;
  if (v.is_boolean()) {
    d = 1.0;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string t = strip(v.get<std::string>());
    char* end = nullptr;
    d = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
    // strtod also reads hexadecimal numbers, which are no decimal text.
    const bool hex = t.find_first_of("xX") != std::string::npos &&
                     t.find_first_of("nN") == std::string::npos;
    if (t.empty() || end != t.c_str() + t.size() || hex)
      throw core::ValueError("could not convert string to float: " +
                             core::quoted_text(v.get<std::string>()));
  } else {
    throw core::TypeError(std::string("float() argument must be a string or a real number, not '") +
                          kind_name(v) + "'");
  }
  // Not a number or endless: nothing the geometry could work with.
  if (!std::isfinite(d)) throw core::ValueError("ukuran artboard tidak valid");
  return d == 0.0 ? 1.0 : d;
}

}  // namespace

std::string request_text(const Json& v) {
  if (!truthy(v)) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return "True";
  if (v.is_number_float()) return core::float_text(v.get<double>());
  return core::dumps(v);  // a number or a structure: never the name of an operation
}

void Handler::post_recolor(const RouteCall& c) {
  auto job = done_job(c.jid);
  if (!job) return;
  const fs::path dst = job->dst.value_or("");
  const Json body = json_body();
  Json cols;
  int written = 0;
  try {
    // The whole change is one step for other writers of this result (a second recolouring,
    // a save): the proposal, the rewrite and the colour list all see the same file.
    const convert::WriteGuard guard({dst});
    Json mapping = Json::object();
    if (truthy_key(body, "similar")) mapping = editor().similar_map(dst, SIMILAR_DE);
    else if (truthy_key(body, "map") && body["map"].is_object()) mapping = body["map"];
    written = editor().recolor(dst, mapping);
    cols = editor().colours(dst);
  } catch (const std::exception& e) {
    if (!is_file_or_value_error(e)) throw;
    return json(Json{{"ok", false}, {"message", std::string("Warna tidak bisa diganti: ") + convert::system_text(e)}});
  }
  the_app().set_colors(c.jid, static_cast<long long>(cols.size()));
  json(Json{{"ok", true}, {"written", written}, {"colors", cols}});
}

void Handler::post_poles_op(const RouteCall& c) {
  if (!done_job(c.jid)) return;
  const Json body = json_body(static_cast<long long>(POLES_BODY), OP_CAPS);
  const auto at = [&](const char* key) { return body.contains(key) ? body[key] : Json(); };
  Json reply;
  try {
    Json items = Json::object();
    static const Json no_paths = Json::object();
    const Json& paths = body.contains("paths") ? body["paths"] : no_paths;
    if (paths.is_object()) {
      // The keys of a parsed object are distinct already: appended without a search, so a
      // body of many objects costs time in proportion to its size.
      auto& kept = items.get_ref<Json::object_t&>();
      for (const auto& [k, v] : paths.items())
        if (v.is_string()) kept.emplace_back(k, v);
    }
    const std::string op = request_text(at("op"));
    const int level = level_of(at("level"));
    const double w = size_of(at("w"));
    const double h = size_of(at("h"));
    const Json fills = at("fills").is_object() ? at("fills") : Json();
    reply = editor().reshape_op(op, level, items, w, h, at("axis"), fills);
  } catch (const std::exception& e) {
    return json(Json{{"ok", false}, {"message", std::string("Bentuk ini tidak bisa dirapikan: ") + convert::system_text(e)}});
  }
  json(reply);
}

void Handler::post_poles_save(const RouteCall& c) {
  auto job = done_job(c.jid);
  if (!job) return;
  const Json body = json_body(static_cast<long long>(POLES_BODY), SAVE_CAPS);
  if (!truthy(body))
    return json(Json{{"ok", false},
                      {"message", "Perubahan terlalu besar untuk dikirim. Simpan sebagian dulu."}});
  json(the_app().poles_save(*job, body));
}

}  // namespace vexel_svg::webapp
