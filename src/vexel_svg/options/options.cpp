/*
 * Turns loosely typed option values into a validated TraceOptions and supplies the named presets.
 * Presets and option maps both go through `build`, which lays the given entries over the defaults
 * by field name and hands the whole set to `apply_treatments`. That function converts, clamps or
 * checks one field at a time in VISITING_ORDER and writes it through the row's member pointer.
 * `validate` sends a record's own members down the same path, so the rules exist once. The
 * compiler checks the field table first, because the visiting relies on treatment and kind
 * agreeing.
 */
#include "vexel_svg/options/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace vexel_svg::tracer {
namespace {

using core::Json;
using Values = std::array<Json, N_OPTION_FIELDS>;

// --- consistency of the table, checked by the compiler ---------------------------------------

constexpr bool treatment_fits_kind(const OptionField& f) {
  // `apply_treatments` picks the member pointer from the treatment, and a row sets only the
  // pointer of its own kind. A mismatch would write through a null member pointer, so it has to
  // stop the build. Text needs `check`, as the untreated path stores no text.
  switch (f.treatment) {
    case Treatment::float_clamp:
    case Treatment::positive_or_one:
    case Treatment::finite_or_zero: return f.kind == FieldKind::decimal;
    case Treatment::int_clamp:
    case Treatment::int_floor: return f.kind == FieldKind::integer;
    case Treatment::flag: return f.kind == FieldKind::flag;
    case Treatment::check: return f.kind == FieldKind::text && !f.choices.empty();
    case Treatment::none: return f.kind != FieldKind::text;
  }
  return false;
}

constexpr bool table_is_consistent() {
  // One slot more than there are fields, because steps and help positions count from 1 and slot 0
  // stands for "none".
  int seen[N_OPTION_FIELDS + 1] = {}, seen_cli[N_OPTION_FIELDS + 1] = {};
  for (const auto& f : OPTION_FIELDS) {
    if (!treatment_fits_kind(f)) return false;
    // Step 0 and treatment `none` go together: a numbered step promises a real treatment, and a
    // treated field needs a place in the order.
    if ((f.treatment == Treatment::none) != (f.step == 0)) return false;
    if (f.step < 0 || f.step > int(N_OPTION_FIELDS)) return false;
    if (f.step > 0 && seen[f.step]++) return false;  // every visited field has its own step
    // A help position and a help text come as a pair; a row with only one of them is refused.
    if ((f.cli > 0) != !f.help.empty() || f.cli < 0 || f.cli > int(N_OPTION_FIELDS)) return false;
    if (f.cli > 0 && seen_cli[f.cli]++) return false;  // one help position per option
  }
  return true;
}
static_assert(table_is_consistent(),
              "option table: treatment, kind, steps and help positions must agree");

// Field indices in visiting order: the numbered steps first, then the fields that are only
// converted to their kind, in declaration order.
constexpr std::array<std::size_t, N_OPTION_FIELDS> visiting_order() {
  std::array<std::size_t, N_OPTION_FIELDS> order{};
  std::array<int, N_OPTION_FIELDS> key{};
  for (std::size_t i = 0; i < N_OPTION_FIELDS; ++i) {
    order[i] = i;
    // Numbered steps are at most N_OPTION_FIELDS, so 1000 + i sorts the unnumbered fields behind
    // all of them and keeps their declaration order. The order decides which error is seen: with
    // both `curve_fit` (step 53) and `engine` (step 57) wrong, `curve_fit` is reported.
    key[i] = OPTION_FIELDS[i].step > 0 ? OPTION_FIELDS[i].step : 1000 + int(i);
  }
  for (std::size_t i = 1; i < N_OPTION_FIELDS; ++i) {  // insertion sort: stable and constexpr
    for (std::size_t j = i; j > 0 && key[order[j]] < key[order[j - 1]]; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  return order;
}
constexpr auto VISITING_ORDER = visiting_order();

// --- texts --------------------------------------------------------------------------------------

// ('a', 'b'): how the allowed values are listed in the messages.
std::string tuple_text(std::span<const std::string_view> values) {
  std::string out = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += core::quoted_text(std::string(values[i]));
  }
  return out + ")";
}

// A value written the way the messages quote a rejected value: 'text', 5, 2.5, True, None,
// [1, 2], {'k': 1}.
std::string literal_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return core::quoted_text(v.get<std::string>());
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::null: return "None";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return core::float_text(v.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        out += literal_text(e);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += core::quoted_text(k) + ": " + literal_text(e);
      }
      return out + "}";
    }
    default: return "<binary>";
  }
}

// Being noreturn lets the conversion switches end in this call without a return value. The message
// quotes the value as it was given, before trimming or sign removal.
[[noreturn]] void not_convertible(const OptionField& f, const char* what, const Json& v) {
  throw core::ValueError(std::string(f.name) + " must be " + what + ", not " + literal_text(v));
}

// The result is a view into the caller's text and must not outlive it. Text of nothing but
// whitespace gives an empty view, which the converters then refuse.
std::string_view trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Removes one leading sign from `s`; true when it was a minus.
bool take_sign(std::string_view& s) {
  // False means either a plus or no sign at all. Just one sign goes, so "--5" leaves "-5" for the
  // caller to refuse.
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  bool neg = s[0] == '-';
  s.remove_prefix(1);
  return neg;
}

// --- loose conversions ---------------------------------------------------------------------------

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Integer conversion: flags give 0 or 1, floats truncate toward zero, texts must hold a whole
// number. Magnitudes beyond 64 bits saturate (every bound of the table lies far inside).
std::int64_t to_integer(const OptionField& f, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      return u > std::uint64_t(I64_MAX) ? I64_MAX : std::int64_t(u);
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // NaN and infinities are refused here, while a huge finite value such as 1e300 saturates
      // below.
      if (!std::isfinite(d)) not_convertible(f, "an integer", v);
      d = std::trunc(d);
      // As a double this constant rounds up to 2^63, the first value that no longer fits, hence >=
      // and not >. The test must precede the cast, which is undefined for values out of range.
      if (d >= 9223372036854775807.0) return I64_MAX;
      if (d <= -9223372036854775808.0) return I64_MIN;
      return std::int64_t(d);
    }
    case Json::value_t::string: {
      std::string_view s = trimmed(v.get_ref<const std::string&>());
      bool neg = take_sign(s);
      if (s.empty()) not_convertible(f, "an integer", v);
      std::int64_t acc = 0;
      for (char c : s) {
        if (c < '0' || c > '9') not_convertible(f, "an integer", v);
        int digit = c - '0';
        // Tests whether acc * 10 + digit would overflow without computing it. With acc =
        // 922337203685477580 a final 7 still fits and gives exactly I64_MAX, while an 8 saturates.
        // Once saturated, further digits keep it there, but they are still checked to be digits.
        if (acc > (I64_MAX - digit) / 10) acc = I64_MAX;  // saturate; sign applied below
        else acc = acc * 10 + digit;
      }
      // `acc` is never negative, so the negation cannot overflow. The lowest result from a text is
      // therefore -I64_MAX, one above I64_MIN.
      return neg ? -acc : acc;
    }
    default: not_convertible(f, "an integer", v);
  }
}

// Float conversion: flags give 0.0 or 1.0, integers their value, texts a decimal number
// (also "nan", "inf", "infinity"; a value too large for a double gives an infinity).
double to_decimal(const OptionField& f, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer: return double(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return double(v.get<std::uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: {
      std::string_view s = trimmed(v.get_ref<const std::string&>());
      bool neg = take_sign(s);
      // from_chars accepts a minus of its own, so without this test "--5" would lose one sign
      // here, parse as -5 and come out as 5.
      if (s.empty() || s[0] == '+' || s[0] == '-') not_convertible(f, "a number", v);
      double d = 0.0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      // The whole text must be used up: "2.5px" stops at the p and is refused. Text with no number
      // at all stops at its beginning and fails here too.
      if (end != s.data() + s.size()) not_convertible(f, "a number", v);
      // On a range error from_chars leaves `d` untouched, so strtod supplies the value: "1e999"
      // gives infinity, and "1e-999" gives zero or a tiny number. The copy is needed because
      // strtod expects a terminated string and `s` is only a view.
      if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(s).c_str(), nullptr);
      else if (ec != std::errc()) not_convertible(f, "a number", v);
      return neg ? -d : d;
    }
    default: not_convertible(f, "a number", v);
  }
}

// Truthiness: null, false, zero, the empty text and empty lists or maps are false.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;  // NaN is true
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
  }
}

std::string check_message(const OptionField& f, const Json& v) {
  // The field is recognised by the address of its choices array, not by its name, so this wording
  // follows any row that uses CURVE_FITS. It also quotes the rejected value, which the general
  // message does not.
  if (f.choices.data() == CURVE_FITS.data()) {
    return "curve_fit must be classic or keys, not " + literal_text(v);
  }
  return std::string(f.name) + " must be one of " + tuple_text(f.choices);
}

// --- the visiting -------------------------------------------------------------------------------

// Applies each field's treatment to its loose value and stores the result in `out`, field by
// field in visiting order, so an error leaves the earlier fields done and the later ones as they
// were.
void apply_treatments(TraceOptions& out, const Values& vals) {
  for (std::size_t idx : VISITING_ORDER) {
    const OptionField& f = OPTION_FIELDS[idx];
    const Json& v = vals[idx];
    switch (f.treatment) {
      case Treatment::float_clamp: {
        double d = to_decimal(f, v);
        // Both comparisons start from the bound, so NaN ends as the lower bound.
        double m = d > f.lo ? d : f.lo;
        // Traced for `corners` (0 to 1.334): 2.0 passes the lower bound and becomes 1.334; NaN
        // fails the first comparison, becomes 0, and 0 is stored.
        out.*f.decimal = m < f.hi ? m : f.hi;
        break;
      }
      case Treatment::int_clamp:
      case Treatment::int_floor: {
        // Clamping happens in 64 bits and narrowing to int comes last, so 3000000000 for `noise`
        // ends as INT_MAX instead of wrapping. Both treatments share this code because the table
        // gives `int_floor` the bounds 0 and INT_MAX. For `colors` (1 to 100), 0.9 truncates to 0
        // and is raised to 1.
        std::int64_t i = to_integer(f, v);
        auto lo = std::int64_t(f.lo), hi = std::int64_t(f.hi);
        std::int64_t m = i > lo ? i : lo;
        out.*f.integer = int(m < hi ? m : hi);
        break;
      }
      case Treatment::flag: out.*f.flag = truthy(v); break;
      case Treatment::check: {
        // The match is exact and case-sensitive, and a value that is not text fails whatever it
        // holds. The throw comes before the assignment, so a refused field keeps its old text.
        bool ok = false;
        if (v.is_string()) {
          const auto& s = v.get_ref<const std::string&>();
          for (auto c : f.choices) ok = ok || s == c;
        }
        if (!ok) throw core::ValueError(check_message(f, v));
        out.*f.text = v.get<std::string>();
        break;
      }
      case Treatment::positive_or_one: {
        double d = to_decimal(f, v);
        // Replaces rather than clamps: 0, -2, NaN and infinity all become 1.0, while 0.25 stays.
        out.*f.decimal = (std::isfinite(d) && d > 0.0) ? d : 1.0;
        break;
      }
      case Treatment::finite_or_zero: {
        double d = to_decimal(f, v);
        // Negative finite values pass unchanged, since this treatment has no lower bound.
        out.*f.decimal = std::isfinite(d) ? d : 0.0;
        break;
      }
      case Treatment::none:
        switch (f.kind) {
          case FieldKind::flag: out.*f.flag = truthy(v); break;
          case FieldKind::decimal: out.*f.decimal = to_decimal(f, v); break;
          case FieldKind::integer: {
            std::int64_t i = to_integer(f, v);
            out.*f.integer = int(std::clamp<std::int64_t>(i, INT_MIN, INT_MAX));
            break;
          }
          case FieldKind::text: break;  // no text field goes unchecked (see the table check)
        }
        break;
    }
  }
}

// Reads through the one member pointer that matches the row's kind; the others are null. The value
// keeps its type, so a flag becomes a boolean and not 0 or 1.
Json value_of(const TraceOptions& o, const OptionField& f) {
  switch (f.kind) {
    case FieldKind::text: return o.*f.text;
    case FieldKind::flag: return o.*f.flag;
    case FieldKind::integer: return o.*f.integer;
    case FieldKind::decimal: return o.*f.decimal;
  }
  return nullptr;
}

Values values_of(const TraceOptions& o) {
  Values vals;
  // Values sit at their field's table index, the same index by which `build` and
  // `apply_treatments` look them up.
  for (std::size_t i = 0; i < N_OPTION_FIELDS; ++i) vals[i] = value_of(o, OPTION_FIELDS[i]);
  return vals;
}

std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < N_OPTION_FIELDS; ++i) {
    if (OPTION_FIELDS[i].name == name) return i;
  }
  // One past the last row means "not found"; callers must compare against it before indexing the
  // table.
  return N_OPTION_FIELDS;
}

// A validated record from the defaults with the entries of `overrides` (a map) laid over them.
TraceOptions build(const Json& overrides) {
  Values vals = values_of(TraceOptions{});
  for (const auto& [key, value] : overrides.items()) {
    std::size_t i = index_of(key);
    // Names that match no field are skipped without an error. A null value is not a request for
    // the default: it turns a flag off, and makes a number or an enumerated text fail.
    if (i < N_OPTION_FIELDS) vals[i] = value;
  }
  TraceOptions out;
  apply_treatments(out, vals);
  return out;
}

Json build_presets() {
  // These values are raw and become a record only through `build`. A misspelt field name would be
  // ignored there and silently leave the default in place, so names must match the table exactly.
  Json icon = {
      {"tolerance", 0.35},  {"artboard_mp", ARTBOARD_MP}, {"shades", 6.0},
      {"soft_merge", 0.5},  {"hairline", 2.0},            {"drop_specks", true},
      {"ai_upscale", true}, {"self_repair", true},        {"subpixel", 1.5},
      {"curve_fit", "keys"}, {"straighten", 1.5},         {"fair_curves", 0.6},
      {"small_loops", true}, {"primitives", true},        {"split_fills", 3.0},
      {"crisp_edges", 0.35}, {"edge_regions", true},      {"halos", true},
      {"hidden_edges", true}, {"join_hidden", true},      {"same_ink", 3.0},
      {"bw_snap", 8.0},
  };
  Json illustration = {
      {"colors", 85},         {"palette", "limited"},     {"tolerance", 0.3},
      {"smoothing", 0.25},    {"artboard_mp", ARTBOARD_MP}, {"work_size", 3700},
      {"corner_sharpen", 3.0}, {"fills", 0.0},            {"wisp", 2.5},
      {"fine_palette", true}, {"line_merge", 10.0},       {"antiring", true},
      {"denoise", 12.0},      {"soft_merge", 0.5},        {"hairline", 2.0},
      {"even_outline", 5.0},  {"align_edges", 1.25},      {"ink_merge", 3.0},
      {"blend_band", 4.0},    {"flicker", 2.5},           {"dust", 60.0},
      {"shade_flat", 18.0},   {"drop_specks", true},      {"max_path_anchors", 1500},
      {"ai_upscale", true},   {"self_repair", true},      {"subpixel", 1.5},
      {"curve_fit", "keys"},  {"straighten", 1.5},        {"fair_curves", 0.6},
      {"small_loops", true},
  };
  // The two smaller variants are copies that differ from `illustration` only in `colors`: 30 and
  // 10 against 85. A change to the shared list reaches all three.
  Json medium = illustration;
  medium["colors"] = 30;
  Json simple = illustration;
  simple["colors"] = 10;
  // The automatic preset is `icon` plus the `auto_preset` flag, so changes to `icon` carry over to
  // it.
  Json autop = icon;
  autop["auto_preset"] = true;
  Json presets = Json::object();
  presets["icon"] = icon;
  presets["illustration"] = illustration;
  presets["illustration-medium"] = medium;
  presets["illustration-simple"] = simple;
  presets["auto"] = autop;
  return presets;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const OptionField* find_option_field(std::string_view name) {
  std::size_t i = index_of(name);
  return i < N_OPTION_FIELDS ? &OPTION_FIELDS[i] : nullptr;
}

const Json& PRESETS() {
  static const Json presets = build_presets();  // built once, never changed
  return presets;
}

TraceOptions TraceOptions::for_preset(std::string_view name) {
  const Json& presets = PRESETS();
  // The lookup uses the preset map, but the error lists PRESET_NAMES. A new preset has to be added
  // to both.
  auto it = presets.find(std::string(name));
  if (it == presets.end()) {
    throw core::ValueError("preset must be one of " + tuple_text(PRESET_NAMES));
  }
  return build(*it);
}

Json TraceOptions::to_dict() const {
  Json d = Json::object();
  for (const auto& f : OPTION_FIELDS) d[std::string(f.name)] = value_of(*this, f);
  return d;
}

TraceOptions TraceOptions::from_dict(const Json& d) {
  // Null counts as an empty map, but an empty list does not and is refused below.
  if (d.is_null()) return build(Json::object());
  if (!d.is_object()) {
    throw core::ValueError("trace options must be a map of field names to values, not " +
                           literal_text(d));
  }
  return build(d);
}

TraceOptions& TraceOptions::validate() {
  // The values are copied out before any member is written. Each already has its field's kind, so
  // here only an enumerated text can raise an error; numbers are clamped or replaced.
  apply_treatments(*this, values_of(*this));
  return *this;
}

}  // namespace vexel_svg::tracer
