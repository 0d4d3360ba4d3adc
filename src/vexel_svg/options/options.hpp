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

// The engine and curve fit as kinds, for the stages that branch on them; the record keeps
// the texts, which are what option maps and the command line read and write.
enum class Engine { potrace, contour };
enum class CurveFit { classic, keys };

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

// X(name, kind, default, treatment, lo, hi, choices, step, cli, help)
// `step` is the position in validation's fixed visiting order (it decides which error is
// reported first when several enumerated fields are wrong); 0 = not visited. `cli` is the
// position of the field's option in the command line's help (0 = no option: the command line
// keeps the record's default) and `help` its help text. The two fields whose option only
// switches them off (speck_colour, upscale_small) carry the help of that off switch.
#define VEXEL_TRACE_OPTION_FIELDS(X)                                                          \
  /* colour-count setting: more, closer inks when higher */                                   \
  X(colors, integer, 1, int_clamp, 1, 100, NO_CHOICES, 1, 2,                                   \
    "Colors slider 1..100 (default %(default)s)")                                              \
  /* "full-tone": each shape in its own average colour; "limited": in its ink */               \
  X(palette, text, "full-tone", check, 0, 0, PALETTES, 58, 3,                                  \
    "full-tone = Illustrator Full Tone (each shape its own average colour); limited = "        \
    "one colour per ink (default %(default)s)")                                                \
  /* speck size: separate bits smaller than this are removed */                                \
  X(noise, integer, 25, int_floor, 0, INT_MAX, NO_CHOICES, 2, 4,                               \
    "drop specks smaller than N px (default %(default)s)")                                     \
  /* a removed speck goes to the neighbour of like colour (else to the nearest pixel) */       \
  X(speck_colour, flag, true, flag, 0, 0, NO_CHOICES, 26, 57,                                  \
    "merge specks into the nearest pixel around them (1.2.5 behaviour) instead of the "        \
    "neighbour whose colour they are")                                                         \
  /* smallest glint or dot that survives below the speck size; 0 = off */                      \
  X(detail, decimal, 6.0, float_clamp, 0.0, 1000.0, NO_CHOICES, 27, 22,                        \
    "small shapes of at least this many px whose colour stands out strongly from "             \
    "everything around them (a glint, a dot) are kept even below the noise size, 0 = off "     \
    "(default %(default)s)")                                                                   \
  /* corner softness: 0 sharp .. 1.334 fully soft */                                           \
  X(corners, decimal, 1.15, float_clamp, 0.0, 1.334, NO_CHOICES, 3, 8,                         \
    "0 sharp .. 1.33 round (default %(default)s)")                                             \
  /* largest deviation when curves are simplified */                                          \
  X(tolerance, decimal, 0.5, float_clamp, 0.0, 5.0, NO_CHOICES, 4, 9,                          \
    "max shape deviation in px when simplifying curves, higher = fewer anchors (default "      \
    "%(default)s)")                                                                            \
  /* edge smoothing; 0 = off */                                                                \
  X(smoothing, decimal, 0.5, float_clamp, 0.0, 5.0, NO_CHOICES, 5, 10,                         \
    "amount of edge smoothing, 0 = off (default %(default)s)")                                 \
  /* "white": transparent pixels on white; "transparent": left untraced */                     \
  X(background, text, "white", check, 0, 0, BACKGROUNDS, 59, 5,                                \
    "white = transparency becomes white like Illustrator; transparent = keep it empty "        \
    "(default %(default)s)")                                                                   \
  /* longest artboard side; 0 = the picture's own size */                                      \
  X(size, integer, 0, int_floor, 0, INT_MAX, NO_CHOICES, 6, 6,                                 \
    "longest side of the SVG artboard in px, 0 = same as the image (default %(default)s)")     \
  /* with size 0, smaller pictures get an artboard of at least this many megapixels */         \
  X(artboard_mp, decimal, 0.0, float_clamp, 0.0, 60.0, NO_CHOICES, 7, 7,                       \
    "when --size is 0, a smaller image gets an artboard of at least this many megapixels "     \
    "(Adobe Stock: 15..65); 0 = same as the image (default %(default)s)")                      \
  /* enlarge a picture shorter than work_size by an integer factor before tracing */           \
  X(upscale_small, flag, true, flag, 0, 0, NO_CHOICES, 8, 60,                                  \
    "turn off hi-res tracing: about 2x faster, small round details less tidy")                 \
  /* target long side of high-resolution tracing */                                            \
  X(work_size, integer, 2000, int_clamp, 500, 8000, NO_CHOICES, 9, 11,                         \
    "hi-res tracing target in px on the long side (default %(default)s)")                      \
  /* largest turn of one fitted curve segment; 0 = no limit */                                 \
  X(max_turn, decimal, 90.0, float_clamp, 0.0, 180.0, NO_CHOICES, 10, 0,                       \
    "")                                                                                        \
  /* end-direction limit of a curve replacing a run during simplification; 0 = no limit */     \
  X(max_angle, decimal, 0.0, float_clamp, 0.0, 90.0, NO_CHOICES, 11, 0,                        \
    "")                                                                                        \
  /* tracing engine */                                                                         \
  X(engine, text, "contour", check, 0, 0, ENGINES, 57, 1,                                      \
    "contour = sub-pixel outline with straight lines and true circle arcs; potrace = the "     \
    "1.1 pixel tracer (default %(default)s)")                                                  \
  /* contour engine: corner detection threshold */                                             \
  X(corner_angle, decimal, 60.0, float_clamp, 0.0, 180.0, NO_CHOICES, 12, 0,                   \
    "")                                                                                        \
  /* contour engine: smoothing along the outline */                                            \
  X(curve_smooth, decimal, 1.5, float_clamp, 0.0, 10.0, NO_CHOICES, 13, 12,                    \
    "contour: smoothing along the outline in px (default %(default)s)")                        \
  /* contour engine: straight runs at least this long become lines; 0 = off */                 \
  X(line_min, decimal, 10.0, float_clamp, 0.0, 1000.0, NO_CHOICES, 14, 13,                     \
    "contour: straight runs at least this long (px) become true lines, 0 = off (default "      \
    "%(default)s)")                                                                            \
  /* contour engine: how far a run may stray from its line */                                  \
  X(line_band, decimal, 1.5, float_clamp, 0.1, 10.0, NO_CHOICES, 15, 14,                       \
    "contour: how far (px) a run may stray from its line and still count as straight "         \
    "(default %(default)s)")                                                                   \
  /* contour engine: shorter segments are absorbed by their neighbours */                      \
  X(min_segment, decimal, 1.5, float_clamp, 0.0, 20.0, NO_CHOICES, 18, 15,                     \
    "contour: segments shorter than this (px) are absorbed by their neighbours (default "      \
    "%(default)s)")                                                                            \
  /* contour engine: smallest bend radius accepted for a straight run */                       \
  X(line_radius, decimal, 800.0, float_clamp, 10.0, 100000.0, NO_CHOICES, 17, 0,               \
    "")                                                                                        \
  /* contour engine: joins fitting a circle within this become arcs; 0 = off */                \
  X(arc_tol, decimal, 1.0, float_clamp, 0.0, 10.0, NO_CHOICES, 16, 16,                         \
    "contour: curved joins that fit a circle within this many px become exact circle "         \
    "arcs, 0 = off (default %(default)s)")                                                     \
  /* contour engine: blunted corners whose flanks meet within this are re-sharpened */         \
  X(corner_sharpen, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 19, 17,                  \
    "contour: a corner that blurring has blunted, whose straight flanks meet within this "     \
    "many px of it, is moved to where they meet, 0 = off (default %(default)s)")               \
  /* contour engine: share of smoothing's pull on tight bends given back */                    \
  X(curve_unshrink, decimal, 0.0, float_clamp, 0.0, 1.0, NO_CHOICES, 20, 18,                   \
    "contour: share (0..1) of the outline smoothing's pull on tight bends that is given "      \
    "back, 0 = off (default %(default)s)")                                                     \
  /* share of the merge distance a flat colour needs for an ink of its own; 0 = off */         \
  X(fills, decimal, 0.45, float_clamp, 0.0, 1.0, NO_CHOICES, 22, 19,                           \
    "how different a flat colour must be (share of the palette merge distance) before it "     \
    "gets an ink of its own, 0 = off (default %(default)s)")                                   \
  /* flat fills at least this far apart become inks of their own; 0 = off */                   \
  X(shades, decimal, 0.0, float_clamp, 0.0, 30.0, NO_CHOICES, 45, 43,                          \
    "flat fills at least this delta-E apart are inks of their own (a shadow face a shade "     \
    "darker), 0 = off (default %(default)s)")                                                  \
  /* smoothing of borders between inks a shade apart; 0 = off */                               \
  X(shade, decimal, 3.5, float_clamp, 0.0, 20.0, NO_CHOICES, 24, 20,                           \
    "smoothing (px) of the border between two inks that are only a shade apart, 0 = off "      \
    "(default %(default)s)")                                                                   \
  /* islands below this area barely off their surroundings merge back; 0 = off */              \
  X(dirt, decimal, 150.0, float_clamp, 0.0, 10000.0, NO_CHOICES, 23, 21,                       \
    "islands smaller than this (px2) that are barely a shade off their surroundings are "      \
    "merged back in, 0 = off (default %(default)s)")                                           \
  /* slivers of shading thinner than this merge away; 0 = off */                               \
  X(wisp, decimal, 1.5, float_clamp, 0.0, 20.0, NO_CHOICES, 21, 58,                            \
    "slivers of shading thinner than this (px) and barely different from their "               \
    "surroundings merge away, 0 = off (default %(default)s)")                                  \
  /* how far a shape reaches under the shape above it */                                       \
  X(underlap, decimal, 1.0, float_clamp, 0.0, 10.0, NO_CHOICES, 25, 59,                        \
    "px a shape reaches under the next one, hides hairline gaps (default %(default)s)")        \
  /* colours forming only thin lines may get an ink */                                         \
  X(fine_palette, flag, false, flag, 0, 0, NO_CHOICES, 28, 24,                                 \
    "let colours that only form thin lines (a light bevel) get a colour of their own "         \
    "(default %(default)s)")                                                                   \
  /* thin lines within this distance of the shape they run along join it; 0 = off */           \
  X(line_merge, decimal, 0.0, float_clamp, 0.0, 50.0, NO_CHOICES, 29, 23,                      \
    "thin lines and slivers within this colour distance of the shape they lie along "          \
    "become part of it, so a line never breaks into two shades, 0 = off (default "             \
    "%(default)s)")                                                                            \
  /* the enlargement never overshoots the source around a pixel */                             \
  X(antiring, flag, false, flag, 0, 0, NO_CHOICES, 30, 56,                                     \
    "hi-res tracing never makes a pixel lighter or darker than the source around it "          \
    "(default %(default)s)")                                                                   \
  /* strength of the edge-preserving smoothing; 0 = off */                                     \
  X(denoise, decimal, 0.0, float_clamp, 0.0, 100.0, NO_CHOICES, 31, 25,                        \
    "edge-preserving smoothing of the source (colour distance): faint noise inside flat "      \
    "and shaded areas goes, edges stay, 0 = off (default %(default)s)")                        \
  /* near-coloured shapes across a soft gradient become one; 0 = off */                        \
  X(soft_merge, decimal, 0.0, float_clamp, 0.0, 1.0, NO_CHOICES, 32, 26,                       \
    "touching shapes of near colours whose border is a soft gradient in the source (the "      \
    "colour changes less than this share of the step within ~2 px) become one shape, 0 = "     \
    "off (default %(default)s)")                                                               \
  /* thin edge shadows up to this thick are split between their sides; 0 = off */              \
  X(hairline, decimal, 0.0, float_clamp, 0.0, 10.0, NO_CHOICES, 34, 27,                        \
    "a separate shape nowhere thicker than this (px) that runs between two other colours "     \
    "is an edge shadow and is split between them, 0 = off (default %(default)s)")              \
  /* outlines up to this wide keep their width along gradients; 0 = off */                     \
  X(even_outline, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 35, 28,                    \
    "an outline up to this wide (px) keeps its usual width where its inner border is "         \
    "only a gradient in the source, 0 = off (default %(default)s)")                            \
  /* straight edges continuing each other within this are aligned; 0 = off */                  \
  X(align_edges, decimal, 0.0, float_clamp, 0.0, 5.0, NO_CHOICES, 36, 29,                      \
    "straight edges of different shapes that continue each other within this many px are "     \
    "put on one line, 0 = off (default %(default)s)")                                          \
  /* inks closer than this after cleanup become one; 0 = off */                                \
  X(ink_merge, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 33, 30,                       \
    "colours closer than this colour distance after the cleanup become one (an outline "       \
    "split into two near-blacks has no join), 0 = off (default %(default)s)")                  \
  /* soft ramps up to this wide with an ink of their own are split; 0 = off */                 \
  X(blend_band, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 37, 32,                      \
    "a soft edge up to this wide (px) whose colour ramps from one side to the other and "      \
    "that got an ink of its own is split between its two sides along a clean line, 0 = "       \
    "off (default %(default)s)")                                                               \
  /* a shape this close to the neighbour across its border joins it; 0 = off */                \
  X(flicker, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 38, 33,                         \
    "a shape within this colour distance of the neighbour directly across its border "         \
    "becomes part of that neighbour, 0 = off (default %(default)s)")                           \
  /* after cleanup, inconspicuous shapes below this area go; 0 = off */                        \
  X(dust, decimal, 0.0, float_clamp, 0.0, 10000.0, NO_CHOICES, 39, 34,                         \
    "after all cleanup, shapes smaller than this (px2) that do not stand out in colour "       \
    "from everything around them go, 0 = off (default %(default)s)")                           \
  /* borders of inks this close are smoothed where the source is flat; 0 = off */              \
  X(shade_flat, decimal, 0.0, float_clamp, 0.0, 100.0, NO_CHOICES, 40, 35,                     \
    "the border between two inks up to this colour distance apart is smoothed like a "         \
    "shade border where the source is flat across it, 0 = off (default %(default)s)")          \
  /* shapes, islands and holes below SPECK_AREA of the artboard are left out */                \
  X(drop_specks, flag, false, flag, 0, 0, NO_CHOICES, 41, 36,                                  \
    "leave out shapes, islands and holes too small to see (smaller than 2 millionths of "      \
    "the artboard, nimbalCek's speck limit) (default %(default)s)")                            \
  /* paths with more anchors are traced again more loosely; 0 = no limit */                    \
  X(max_path_anchors, integer, 0, int_floor, 0, INT_MAX, NO_CHOICES, 42, 55,                   \
    "a path with more anchors than this is traced again with a looser tolerance until it "     \
    "fits, 0 = no limit (default %(default)s)")                                                \
  /* small pictures are first doubled by the AI upscaler */                                    \
  X(ai_upscale, flag, false, flag, 0, 0, NO_CHOICES, 47, 37,                                   \
    "a picture of at most 2000 px is first doubled by the AI cartoon upscaler "                \
    "(Real-ESRGAN on the graphics card), so buttons, fingers and thin gaps are big "           \
    "enough to trace; skipped without a Vulkan GPU (default %(default)s)")                     \
  /* the background touching the picture's edge is left out */                                 \
  X(remove_bg, flag, false, flag, 0, 0, NO_CHOICES, 55, 0,                                     \
    "")                                                                                        \
  /* shared-border tracing: shapes meet edge to edge */                                        \
  X(abut, flag, false, flag, 0, 0, NO_CHOICES, 54, 40,                                         \
    "contour: shapes meet edge to edge on shared borders (every border between two "           \
    "colours traced once) instead of overlapping like Illustrator's stacking (default "        \
    "%(default)s)")                                                                            \
  /* traced shapes are drawn back and re-traced where they miss a blob */                      \
  X(self_repair, flag, false, flag, 0, 0, NO_CHOICES, 51, 53,                                  \
    "contour: every traced shape is drawn back, compared with its region and traced "          \
    "again where it misses a blob (default %(default)s)")                                      \
  /* edges placed from anti-aliased border pixels up to this far; 0 = off */                   \
  X(subpixel, decimal, 0.0, float_clamp, 0.0, 4.0, NO_CHOICES, 52, 41,                         \
    "edges from the source's anti-aliased border pixels, up to this many px from the "         \
    "pixel border (0 = off)")                                                                  \
  /* curve fitting mode */                                                                     \
  X(curve_fit, text, "classic", check, 0, 0, CURVE_FITS, 53, 42,                               \
    "keys: anchors at corners, tips, inflections and line ends")                               \
  /* loaded pixels per pixel of the user's picture; thresholds scale by it */                  \
  X(source_scale, decimal, 1.0, positive_or_one, 0, 0, NO_CHOICES, 60, 0,                      \
    "")                                                                                        \
  /* the file conversion chooses a preset for the picture */                                   \
  X(auto_preset, flag, false, flag, 0, 0, NO_CHOICES, 50, 0,                                   \
    "")                                                                                        \
  /* an icon sheet is also written as one file per icon */                                     \
  X(split_icons, flag, false, flag, 0, 0, NO_CHOICES, 49, 0,                                   \
    "")                                                                                        \
  /* stretches within this of a straight line become lines; 0 = off */                         \
  X(straighten, decimal, 0.0, float_clamp, 0.0, 10.0, NO_CHOICES, 48, 38,                      \
    "contour: a stretch between two corners lying within this many px of one straight "        \
    "line becomes a line, 0 = off (default %(default)s)")                                      \
  /* curves re-fitted with as few pieces as stay within this; 0 = off */                       \
  X(fair_curves, decimal, 0.0, float_clamp, 0.0, 10.0, NO_CHOICES, 56, 39,                     \
    "contour: curves are fitted again with as few pieces as stay within this many px, 0 "      \
    "= off (default %(default)s)")                                                             \
  /* dots, buttons and stripe ends keep their size and shape */                                \
  X(small_loops, flag, false, flag, 0, 0, NO_CHOICES, 46, 54,                                  \
    "contour: dots, buttons and short stripe ends keep their size and shape (default "         \
    "%(default)s)")                                                                            \
  /* circles, ellipses and rectangles become exact shapes */                                   \
  X(primitives, flag, false, none, 0, 0, NO_CHOICES, 0, 46,                                    \
    "stacked: traced circles, ellipses and (rounded) rectangles become exact shapes "          \
    "(default %(default)s)")                                                                   \
  /* touching parts of two inks within this delta-E are one fill; 0 = off */                   \
  X(split_fills, decimal, 0.0, finite_or_zero, 0, 0, NO_CHOICES, 61, 50,                       \
    "touching parts of two inks whose pixels are within this delta-E are one fill, 0 = "       \
    "off (default %(default)s)")                                                               \
  /* crisp source borders are protected from shade smoothing; 0 = off */                       \
  X(crisp_edges, decimal, 0.0, finite_or_zero, 0, 0, NO_CHOICES, 62, 0,                        \
    "")                                                                                        \
  /* an area of one tone bounded by drawn edges gets one colour */                             \
  X(edge_regions, flag, false, none, 0, 0, NO_CHOICES, 0, 48,                                  \
    "an area of one tone that the source bounds with drawn edges gets one colour "             \
    "(default %(default)s)")                                                                   \
  /* sharpening halos go to the edge's two colours */                                          \
  X(halos, flag, false, none, 0, 0, NO_CHOICES, 0, 49,                                         \
    "the sharpening halo along an edge is given to the edge's two colours instead of the "     \
    "paper (default %(default)s)")                                                             \
  /* outlines of one even width become stroked lines */                                        \
  X(strokes, flag, false, none, 0, 0, NO_CHOICES, 0, 51,                                       \
    "stacked: outlines of one even width become stroked lines (default %(default)s)")          \
  /* outline stretches wholly under later shapes become one smooth curve */                    \
  X(hidden_edges, flag, false, none, 0, 0, NO_CHOICES, 0, 47,                                  \
    "stacked: an outline stretch lying wholly under later shapes is drawn as one smooth "      \
    "curve (default %(default)s)")                                                             \
  /* shapes of one colour cut by a shape over them become one */                               \
  X(join_hidden, flag, false, none, 0, 0, NO_CHOICES, 0, 45,                                   \
    "stacked: shapes of one colour cut in two by a shape painted over them become one "        \
    "shape under it (default %(default)s)")                                                    \
  /* paths go into named groups (else one flat list) */                                        \
  X(groups, flag, true, none, 0, 0, NO_CHOICES, 0, 52,                                         \
    "paths in named groups: the background, then one group per separate drawing; "             \
    "--no-groups: flat and ungrouped (default %(default)s)")                                   \
  /* full-tone: shapes whose colours lie within this get one colour; 0 = off */                \
  X(same_ink, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 44, 44,                        \
    "full-tone: shapes whose colours are within this delta-E get one colour, 0 = off "         \
    "(default %(default)s)")                                                                   \
  /* black-and-white artwork snaps to pure black and white; 0 = off */                         \
  X(bw_snap, decimal, 0.0, float_clamp, 0.0, 20.0, NO_CHOICES, 43, 31,                         \
    "black-and-white artwork (every colour within this distance of black or white) comes "     \
    "out in pure #000000 / #FFFFFF; colour artwork is untouched, 0 = off (default "            \
    "%(default)s)")

#define VEXEL_OPTION_CTYPE_text std::string
#define VEXEL_OPTION_CTYPE_flag bool
#define VEXEL_OPTION_CTYPE_integer int
#define VEXEL_OPTION_CTYPE_decimal double

struct TraceOptions {
#define VEXEL_OPTION_MEMBER(name, kind, def, treat, lo, hi, choices, step, cli, help) \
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

  // `engine` and `curve_fit` as kinds. Only "contour" and "keys" are looked for: a text that
  // validation would refuse reads as the other kind.
  Engine engine_kind() const { return engine == "contour" ? Engine::contour : Engine::potrace; }
  CurveFit curve_fit_kind() const {
    return curve_fit == "keys" ? CurveFit::keys : CurveFit::classic;
  }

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
  int cli;                                    // help order of the option; 0 = no option
  std::string_view help;                      // the option's help text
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

#define VEXEL_OPTION_ROW(name, kind, def, treat, lo, hi, choices, step, cli, help)        \
  detail::with_member(OptionField{#name, FieldKind::kind, detail::num_default(def),        \
                                  detail::text_default(def), Treatment::treat, double(lo), \
                                  double(hi), std::span<const std::string_view>(choices),  \
                                  step, cli, help},                                        \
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
