#pragma once
// The one settings record of a trace, its presets, and the field table that drives it.
//
// Every stage of the pipeline reads its switches and thresholds from a TraceOptions. The record
// itself is plain data: building it (or assigning members) stores values as they are. Bringing
// the values into the ranges the stages rely on is `validate`'s work; `for_preset` and
// `from_dict` end with it.
//
// One table, VEXEL_TRACE_OPTION_FIELDS below, lists every field once with its kind, default and
// validation treatment. The struct's members, OPTION_FIELDS (the public descriptor array used by
// `to_dict`, `from_dict`, `validate` and the command line), and the validation order are all
// generated from it.
//
// Units: lengths in pixels and areas in square pixels of the picture as loaded; colour distances
// are CIE76 delta-E; angles in degrees. A value of 0 switches a feature off where its comment
// says "0 = off".
#include <array>
#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vexel_svg::tracer {

// Allowed values of the enumerated fields, in the order their error messages list them.
inline constexpr std::array<std::string_view, 2> ENGINES{"potrace", "contour"};
inline constexpr std::array<std::string_view, 2> PALETTES{"full-tone", "limited"};
inline constexpr std::array<std::string_view, 2> BACKGROUNDS{"white", "transparent"};
// Fields an automatically chosen preset takes over from the caller's record.
inline constexpr std::array<std::string_view, 5> AUTO_KEEP{"split_icons", "background", "size",
                                                           "engine", "groups"};
// The `artboard_mp` of every preset.
inline constexpr double ARTBOARD_MP = 16.0;
// Share of the artboard area below which `drop_specks` leaves a shape, island or hole out.
inline constexpr double SPECK_AREA = 2e-06;
// Names of the presets, in the order the command line offers them.
inline constexpr std::array<std::string_view, 5> PRESET_NAMES{
    "icon", "illustration", "illustration-medium", "illustration-simple", "auto"};

// Curve fitting modes (held by validation; not offered as a table of its own elsewhere).
inline constexpr std::array<std::string_view, 2> CURVE_FITS{"classic", "keys"};
// The choices of a field that is not enumerated.
inline constexpr std::array<std::string_view, 0> NO_CHOICES{};

enum class FieldKind { text, flag, integer, decimal };

// What validation does with a field.
enum class Treatment {
  none,            // kept as it is (only converted to the field's kind)
  float_clamp,     // to a float, clamped to [lo, hi]; NaN -> lo, +inf -> hi, -inf -> lo
  int_clamp,       // to an integer (floats truncate toward zero), clamped to [lo, hi]
  int_floor,       // to an integer, at least 0; saturates at INT_MAX (hi) instead of overflowing
  flag,            // truthiness: false, 0, "", null, [] and {} are false; everything else true
  check,           // text equal to one of `choices`, else ValueError; the field is not changed
  positive_or_one, // a non-finite or non-positive value becomes 1.0 (a scale must divide safely)
  finite_or_zero,  // a non-finite value becomes 0.0 (off)
};

// X(name, kind, default, treatment, lo, hi, choices, step)
// `step` is the position in validation's fixed visiting order (it decides which error is
// reported first when several enumerated fields are wrong); 0 = not visited.
#define VEXEL_TRACE_OPTION_FIELDS(X)                                                          \
  /* colour-count setting: more, closer inks when higher */                                   \
  X(colors, integer, 1, int_clamp, 1, 100, NO_CHOICES, 1)                                      \
  /* "full-tone": each shape in its own average colour; "limited": in its ink */               \
  X(palette, text, "full-tone", check, 0, 0, PALETTES, 58)                                     \
  /* speck size: separate bits smaller than this are removed */                                \
  X(noise, integer, 25, int_floor, 0, INT_MAX, NO_CHOICES, 2)                                  \
  /* a removed speck goes to the neighbour of like colour (else to the nearest pixel) */       \
  X(speck_colour, flag, true, flag, 0, 0, NO_CHOICES, 26)                                      \
  /* smallest glint or dot that survives below the speck size; 0 = off */                      \
  X(detail, decimal, 6.0, float_clamp, 0.0, 1000.0, NO_CHOICES, 27)                            \
  /* corner softness: 0 sharp .. 1.334 fully soft */                                           \
  X(corners, decimal, 1.15, float_clamp, 0.0, 1.334, NO_CHOICES, 3)                            \
  /* largest deviation when curves are simplified */                                          \
  X(tolerance, decimal, 0.5, float_clamp, 0.0, 5.0, NO_CHOICES, 4)                             \
  /* edge smoothing; 0 = off */                                                                \
  X(smoothing, decimal, 0.5, float_clamp, 0.0, 5.0, NO_CHOICES, 5)                             \
  /* "white": transparent pixels on white; "transparent": left untraced */                     \
  X(background, text, "white", check, 0, 0, BACKGROUNDS, 59)                                   \
  /* longest artboard side; 0 = the picture's own size */                                      \
  X(size, integer, 0, int_floor, 0, INT_MAX, NO_CHOICES, 6)                                    \
  /* with size 0, smaller pictures get an artboard of at least this many megapixels */         \
  X(artboard_mp, decimal, 0.0, float_clamp, 0.0, 60.0, NO_CHOICES, 7)                          \
  /* enlarge a picture shorter than work_size by an integer factor before tracing */           \
  X(upscale_small, flag, true, flag, 0, 0, NO_CHOICES, 8)                                      \
  /* target long side of high-resolution tracing */                                            \
  X(work_size, integer, 2000, int_clamp, 500, 8000, NO_CHOICES, 9)                             \
  /* largest turn of one fitted curve segment; 0 = no limit */                                 \
  X(max_turn, decimal, 90.0, float_clamp, 0.0, 180.0, NO_CHOICES, 10)                          \
  /* end-direction limit of a curve replacing a run during simplification; 0 = no limit */     \
  X(max_angle, decimal, 0.0, float_clamp, 0.0, 90.0, NO_CHOICES, 11)                           \
  /* tracing engine */                                                                         \
  X(engine, text, "contour", check, 0, 0, ENGINES, 57)                                         \
  /* contour engine: corner detection threshold */                                             \
  X(corner_angle, decimal, 60.0, float_clamp, 0.0, 180.0, NO_CHOICES, 12)                      \
  /* contour engine: smoothing along the outline */                                            \
  X(curve_smooth, decimal, 1.5, float_clamp, 0.0, 10.0, NO_CHOICES, 13)                        \
  /* contour engine: straight runs at least this long become lines; 0 = off */                 \
  X(line_min, decimal, 10.0, float_clamp, 0.0, 1000.0, NO_CHOICES, 14)                         \
  /* contour engine: how far a run may stray from its line */                                  \
  X(line_band, decimal, 1.5, float_clamp, 0.1, 10.0, NO_CHOICES, 15)                           \
  /* contour engine: shorter segments are absorbed by their neighbours */                      \
  X(min_segment, decimal, 1.5, float_clamp, 0.0, 20.0, NO_CHOICES, 18)                         \
  /* contour engine: smallest bend radius accepted for a straight run */                       \
  X(line_radius, decimal, 800.0, float_clamp, 10.0, 100000.0, NO_CHOICES, 17)                  \
  /* contour engine: joins fitting a circle within this become arcs; 0 = off */                \
  X(arc_tol, decimal, 1.0, float_clamp, 0.0, 10.0, NO_CHOICES, 16)                             \
  /* contour engine: blunted corners whose flanks meet within this are re-sharpened */         \
  X(corner_sharpen, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 19)                      \
  /* contour engine: share of smoothing's pull on tight bends given back */                    \
  X(curve_unshrink, decimal, 0.0, float_clamp, 0.0, 1.0, NO_CHOICES, 20)                       \
  /* share of the merge distance a flat colour needs for an ink of its own; 0 = off */         \
  X(fills, decimal, 0.45, float_clamp, 0.0, 1.0, NO_CHOICES, 22)                               \
  /* flat fills at least this far apart become inks of their own; 0 = off */                   \
  X(shades, decimal, 0.0, float_clamp, 0.0, 30.0, NO_CHOICES, 45)                              \
  /* smoothing of borders between inks a shade apart; 0 = off */                               \
  X(shade, decimal, 3.5, float_clamp, 0.0, 20.0, NO_CHOICES, 24)                               \
  /* islands below this area barely off their surroundings merge back; 0 = off */              \
  X(dirt, decimal, 150.0, float_clamp, 0.0, 10000.0, NO_CHOICES, 23)                           \
  /* slivers of shading thinner than this merge away; 0 = off */                               \
  X(wisp, decimal, 1.5, float_clamp, 0.0, 20.0, NO_CHOICES, 21)                                \
  /* how far a shape reaches under the shape above it */                                       \
  X(underlap, decimal, 1.0, float_clamp, 0.0, 10.0, NO_CHOICES, 25)                            \
  /* colours forming only thin lines may get an ink */                                         \
  X(fine_palette, flag, false, flag, 0, 0, NO_CHOICES, 28)                                     \
  /* thin lines within this distance of the shape they run along join it; 0 = off */           \
  X(line_merge, decimal, 0.0, float_clamp, 0.0, 50.0, NO_CHOICES, 29)                          \
  /* the enlargement never overshoots the source around a pixel */                             \
  X(antiring, flag, false, flag, 0, 0, NO_CHOICES, 30)                                         \
  /* strength of the edge-preserving smoothing; 0 = off */                                     \
  X(denoise, decimal, 0.0, float_clamp, 0.0, 100.0, NO_CHOICES, 31)                            \
  /* near-coloured shapes across a soft gradient become one; 0 = off */                        \
  X(soft_merge, decimal, 0.0, float_clamp, 0.0, 1.0, NO_CHOICES, 32)                           \
  /* thin edge shadows up to this thick are split between their sides; 0 = off */              \
  X(hairline, decimal, 0.0, float_clamp, 0.0, 10.0, NO_CHOICES, 34)                            \
  /* outlines up to this wide keep their width along gradients; 0 = off */                     \
  X(even_outline, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 35)                        \
  /* straight edges continuing each other within this are aligned; 0 = off */                  \
  X(align_edges, decimal, 0.0, float_clamp, 0.0, 5.0, NO_CHOICES, 36)                          \
  /* inks closer than this after cleanup become one; 0 = off */                                \
  X(ink_merge, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 33)                           \
  /* soft ramps up to this wide with an ink of their own are split; 0 = off */                 \
  X(blend_band, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 37)                          \
  /* a shape this close to the neighbour across its border joins it; 0 = off */                \
  X(flicker, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 38)                             \
  /* after cleanup, inconspicuous shapes below this area go; 0 = off */                        \
  X(dust, decimal, 0.0, float_clamp, 0.0, 10000.0, NO_CHOICES, 39)                             \
  /* borders of inks this close are smoothed where the source is flat; 0 = off */              \
  X(shade_flat, decimal, 0.0, float_clamp, 0.0, 100.0, NO_CHOICES, 40)                         \
  /* shapes, islands and holes below SPECK_AREA of the artboard are left out */                \
  X(drop_specks, flag, false, flag, 0, 0, NO_CHOICES, 41)                                      \
  /* paths with more anchors are traced again more loosely; 0 = no limit */                    \
  X(max_path_anchors, integer, 0, int_floor, 0, INT_MAX, NO_CHOICES, 42)                       \
  /* small pictures are first doubled by the AI upscaler */                                    \
  X(ai_upscale, flag, false, flag, 0, 0, NO_CHOICES, 47)                                     \
  /* the background touching the picture's edge is left out */                                 \
  X(remove_bg, flag, false, flag, 0, 0, NO_CHOICES, 55)                                        \
  /* shared-border tracing: shapes meet edge to edge */                                        \
  X(abut, flag, false, flag, 0, 0, NO_CHOICES, 54)                                             \
  /* traced shapes are drawn back and re-traced where they miss a blob */                      \
  X(self_repair, flag, false, flag, 0, 0, NO_CHOICES, 51)                                      \
  /* edges placed from anti-aliased border pixels up to this far; 0 = off */                   \
  X(subpixel, decimal, 0.0, float_clamp, 0.0, 4.0, NO_CHOICES, 52)                             \
  /* curve fitting mode */                                                                     \
  X(curve_fit, text, "classic", check, 0, 0, CURVE_FITS, 53)                                   \
  /* loaded pixels per pixel of the user's picture; thresholds scale by it */                  \
  X(source_scale, decimal, 1.0, positive_or_one, 0, 0, NO_CHOICES, 60)                         \
  /* the file conversion chooses a preset for the picture */                                   \
  X(auto_preset, flag, false, flag, 0, 0, NO_CHOICES, 50)                                      \
  /* an icon sheet is also written as one file per icon */                                     \
  X(split_icons, flag, false, flag, 0, 0, NO_CHOICES, 49)                                      \
  /* stretches within this of a straight line become lines; 0 = off */                         \
  X(straighten, decimal, 0.0, float_clamp, 0.0, 10.0, NO_CHOICES, 48)                          \
  /* curves re-fitted with as few pieces as stay within this; 0 = off */                       \
  X(fair_curves, decimal, 0.0, float_clamp, 0.0, 10.0, NO_CHOICES, 56)                         \
  /* dots, buttons and stripe ends keep their size and shape */                                \
  X(small_loops, flag, false, flag, 0, 0, NO_CHOICES, 46)                                      \
  /* circles, ellipses and rectangles become exact shapes */                                   \
  X(primitives, flag, false, none, 0, 0, NO_CHOICES, 0)                                        \
  /* touching parts of two inks within this delta-E are one fill; 0 = off */                   \
  X(split_fills, decimal, 0.0, finite_or_zero, 0, 0, NO_CHOICES, 61)                           \
  /* crisp source borders are protected from shade smoothing; 0 = off */                       \
  X(crisp_edges, decimal, 0.0, finite_or_zero, 0, 0, NO_CHOICES, 62)                           \
  /* an area of one tone bounded by drawn edges gets one colour */                             \
  X(edge_regions, flag, false, none, 0, 0, NO_CHOICES, 0)                                      \
  /* sharpening halos go to the edge's two colours */                                          \
  X(halos, flag, false, none, 0, 0, NO_CHOICES, 0)                                             \
  /* outlines of one even width become stroked lines */                                        \
  X(strokes, flag, false, none, 0, 0, NO_CHOICES, 0)                                           \
  /* outline stretches wholly under later shapes become one smooth curve */                    \
  X(hidden_edges, flag, false, none, 0, 0, NO_CHOICES, 0)                                      \
  /* shapes of one colour cut by a shape over them become one */                               \
  X(join_hidden, flag, false, none, 0, 0, NO_CHOICES, 0)                                       \
  /* paths go into named groups (else one flat list) */                                        \
  X(groups, flag, true, none, 0, 0, NO_CHOICES, 0)                                             \
  /* full-tone: shapes whose colours lie within this get one colour; 0 = off */                \
  X(same_ink, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 44)                            \
  /* black-and-white artwork snaps to pure black and white; 0 = off */                         \
  X(bw_snap, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 43)

#define VEXEL_OPTION_CTYPE_text std::string
#define VEXEL_OPTION_CTYPE_flag bool
#define VEXEL_OPTION_CTYPE_integer int
#define VEXEL_OPTION_CTYPE_decimal double

struct TraceOptions {
#define VEXEL_OPTION_MEMBER(name, kind, def, treat, lo, hi, choices, step) \
  VEXEL_OPTION_CTYPE_##kind name = def;
  VEXEL_TRACE_OPTION_FIELDS(VEXEL_OPTION_MEMBER)
#undef VEXEL_OPTION_MEMBER

  // A new record of the named preset's values, validated. ValueError "preset must be one of
  // ('icon', ...)" for any other name (exact, case-sensitive).
  static TraceOptions for_preset(std::string_view name);

  // Every field by name, in declaration order (69 entries), as currently stored: integers,
  // floats, texts and flags. The record is neither validated nor changed.
  core::Json to_dict() const;

  // A validated record from a map of loosely typed values (numbers, flags, numeric texts).
  // Keys that name no field are ignored; a null or empty map gives the defaults. Validation's
  // errors pass through.
  static TraceOptions from_dict(const core::Json& d);
  static TraceOptions from_dict() { return from_dict(core::Json::object()); }

  // Converts, clamps and checks the fields in place, in the fixed visiting order (each row's
  // `step`), and returns this record. Numbers out of range are clamped silently; an enumerated
  // field outside its values, or (through from_dict) a value that is no number of its field's
  // kind, raises ValueError: validation stops there, earlier steps stay done. Idempotent.
  TraceOptions& validate();

  bool operator==(const TraceOptions&) const = default;
};

// One row of the field table.
struct OptionField {
  std::string_view name;
  FieldKind kind;
  double def_number;          // default of integer, decimal and flag (0/1) fields
  std::string_view def_text;  // default of text fields
  Treatment treatment;
  double lo, hi;                              // bounds of the clamp treatments
  std::span<const std::string_view> choices;  // allowed texts of the check treatment
  int step;                                   // validation order; 0 = not visited
  // Exactly one of these points at the member, according to `kind`.
  std::string TraceOptions::*text = nullptr;
  bool TraceOptions::*flag = nullptr;
  int TraceOptions::*integer = nullptr;
  double TraceOptions::*decimal = nullptr;
};

namespace detail {
constexpr double num_default(double v) { return v; }
constexpr double num_default(int v) { return v; }
constexpr double num_default(bool v) { return v ? 1.0 : 0.0; }
constexpr double num_default(const char*) { return 0.0; }
constexpr std::string_view text_default(const char* v) { return v; }
constexpr std::string_view text_default(double) { return {}; }
constexpr std::string_view text_default(int) { return {}; }
constexpr std::string_view text_default(bool) { return {}; }
constexpr OptionField with_member(OptionField f, std::string TraceOptions::*p) { f.text = p; return f; }
constexpr OptionField with_member(OptionField f, bool TraceOptions::*p) { f.flag = p; return f; }
constexpr OptionField with_member(OptionField f, int TraceOptions::*p) { f.integer = p; return f; }
constexpr OptionField with_member(OptionField f, double TraceOptions::*p) { f.decimal = p; return f; }
}  // namespace detail

#define VEXEL_OPTION_ROW(name, kind, def, treat, lo, hi, choices, step)                   \
  detail::with_member(OptionField{#name, FieldKind::kind, detail::num_default(def),        \
                                  detail::text_default(def), Treatment::treat, double(lo), \
                                  double(hi), std::span<const std::string_view>(choices),  \
                                  step},                                                   \
                      &TraceOptions::name),

// The field table, in declaration order (also the key order of `to_dict`).
inline constexpr std::array OPTION_FIELDS{VEXEL_TRACE_OPTION_FIELDS(VEXEL_OPTION_ROW)};
#undef VEXEL_OPTION_ROW

inline constexpr std::size_t N_OPTION_FIELDS = OPTION_FIELDS.size();
static_assert(N_OPTION_FIELDS == 69);

// The row of a field by name, or nullptr when no field has that name.
const OptionField* find_option_field(std::string_view name);

// The named presets, in PRESET_NAMES order: each a map from field name to the value that
// replaces the default (fields a preset does not name keep their defaults).
const core::Json& PRESETS();

}  // namespace vexel_svg::tracer
