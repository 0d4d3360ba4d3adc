#include "vexel_svg/batch/cli.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/ending.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/version.hpp"

namespace vexel_svg::cli {

namespace ap = core::argparse;
namespace fs = std::filesystem;

namespace {

void say(const std::string& line) {
  std::string s = line + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Takes SIGINT and SIGTERM on a thread of its own while a command runs (every thread started
// meanwhile, the pool's included, inherits the blocked mask; worker processes reset it).
//
// The first signal sets the command's stop event: the batch ends its workers and the trace in
// this process stops at its next step, and the command says its last line itself. A single step
// of a trace can run for a long time, and nothing is written before a set is complete, so when
// the command has not ended STOP_GRACE after the signal (or at a second signal) the thread says
// the last line and ends the process; files being placed at that moment are placed first.
class Interrupts {
 public:
  static constexpr auto STOP_GRACE = std::chrono::milliseconds(1000);

  Interrupts(batch::StopEvent& stop, std::string last_line, int last_code)
      : stop_(stop), line_(std::move(last_line)), code_(last_code) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this] { loop(); });
  }
  ~Interrupts() {
    quit_ = true;
    thread_.join();
    // A signal that came after the thread stopped is dropped: the command is ending anyway.
    timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  bool interrupted() const { return hit_; }
  // Whether the caller is the one to say the last line (it is said once, by whoever comes first).
  bool claim_last_line() { return !said_.exchange(true); }

 private:
  void loop() {
    std::chrono::steady_clock::time_point deadline{};
    while (!quit_) {
      timespec tick{0, 50 * 1000 * 1000};
      const bool signal = sigtimedwait(&set_, nullptr, &tick) > 0;
      if (signal && !hit_) {
        hit_ = true;
        deadline = std::chrono::steady_clock::now() + STOP_GRACE;
        stop_.set();
      } else if (signal || (hit_ && std::chrono::steady_clock::now() >= deadline)) {
        if (claim_last_line()) say(line_);
        core::end_process_soon(code_);  // after any files being placed are in place
        return;
      }
    }
  }

  batch::StopEvent& stop_;
  std::string line_;
  int code_;
  sigset_t set_, old_;
  std::atomic<bool> quit_{false}, hit_{false}, said_{false};
  std::thread thread_;
};

std::vector<std::string> preset_names() {
  std::vector<std::string> v;
  for (auto n : tracer::PRESET_NAMES) v.emplace_back(n);
  return v;
}

ap::Option switch_opt(std::vector<std::string> flags, std::string dest, std::string help) {
  ap::Option o;
  o.flags = std::move(flags);
  o.dest = std::move(dest);
  o.kind = ap::Kind::Switch;
  o.default_value = false;
  o.help = std::move(help);
  return o;
}

ap::Option value_opt(std::vector<std::string> flags, std::string dest, ap::Kind kind, core::Json def,
                     std::string help, bool required = false) {
  ap::Option o;
  o.flags = std::move(flags);
  o.dest = std::move(dest);
  o.kind = kind;
  o.default_value = std::move(def);
  o.help = std::move(help);
  o.required = required;
  return o;
}

ap::Option positional(std::string dest, std::string help, bool one_or_more) {
  ap::Option o;
  o.dest = std::move(dest);
  o.help = std::move(help);
  o.one_or_more = one_or_more;
  return o;
}

// The trace settings in their help order: a field name and its help text. The two entries
// "no_speck_colour" and "no_upscale" are the off switches of speck_colour and upscale_small.
struct TraceRow {
  const char* field;
  const char* help;
};
constexpr TraceRow TRACE_ROWS[] = {
    {"engine", "contour = sub-pixel outline with straight lines and true circle arcs; potrace = the 1.1 pixel tracer (default %(default)s)"},
    {"colors", "Colors slider 1..100 (default %(default)s)"},
    {"palette", "full-tone = Illustrator Full Tone (each shape its own average colour); limited = one colour per ink (default %(default)s)"},
    {"noise", "drop specks smaller than N px (default %(default)s)"},
    {"background", "white = transparency becomes white like Illustrator; transparent = keep it empty (default %(default)s)"},
    {"size", "longest side of the SVG artboard in px, 0 = same as the image (default %(default)s)"},
    {"artboard_mp", "when --size is 0, a smaller image gets an artboard of at least this many megapixels (Adobe Stock: 15..65); 0 = same as the image (default %(default)s)"},
    {"corners", "0 sharp .. 1.33 round (default %(default)s)"},
    {"tolerance", "max shape deviation in px when simplifying curves, higher = fewer anchors (default %(default)s)"},
    {"smoothing", "amount of edge smoothing, 0 = off (default %(default)s)"},
    {"work_size", "hi-res tracing target in px on the long side (default %(default)s)"},
    {"curve_smooth", "contour: smoothing along the outline in px (default %(default)s)"},
    {"line_min", "contour: straight runs at least this long (px) become true lines, 0 = off (default %(default)s)"},
    {"line_band", "contour: how far (px) a run may stray from its line and still count as straight (default %(default)s)"},
    {"min_segment", "contour: segments shorter than this (px) are absorbed by their neighbours (default %(default)s)"},
    {"arc_tol", "contour: curved joins that fit a circle within this many px become exact circle arcs, 0 = off (default %(default)s)"},
    {"corner_sharpen", "contour: a corner that blurring has blunted, whose straight flanks meet within this many px of it, is moved to where they meet, 0 = off (default %(default)s)"},
    {"curve_unshrink", "contour: share (0..1) of the outline smoothing's pull on tight bends that is given back, 0 = off (default %(default)s)"},
    {"fills", "how different a flat colour must be (share of the palette merge distance) before it gets an ink of its own, 0 = off (default %(default)s)"},
    {"shade", "smoothing (px) of the border between two inks that are only a shade apart, 0 = off (default %(default)s)"},
    {"dirt", "islands smaller than this (px2) that are barely a shade off their surroundings are merged back in, 0 = off (default %(default)s)"},
    {"detail", "small shapes of at least this many px whose colour stands out strongly from everything around them (a glint, a dot) are kept even below the noise size, 0 = off (default %(default)s)"},
    {"line_merge", "thin lines and slivers within this colour distance of the shape they lie along become part of it, so a line never breaks into two shades, 0 = off (default %(default)s)"},
    {"fine_palette", "let colours that only form thin lines (a light bevel) get a colour of their own (default %(default)s)"},
    {"denoise", "edge-preserving smoothing of the source (colour distance): faint noise inside flat and shaded areas goes, edges stay, 0 = off (default %(default)s)"},
    {"soft_merge", "touching shapes of near colours whose border is a soft gradient in the source (the colour changes less than this share of the step within ~2 px) become one shape, 0 = off (default %(default)s)"},
    {"hairline", "a separate shape nowhere thicker than this (px) that runs between two other colours is an edge shadow and is split between them, 0 = off (default %(default)s)"},
    {"even_outline", "an outline up to this wide (px) keeps its usual width where its inner border is only a gradient in the source, 0 = off (default %(default)s)"},
    {"align_edges", "straight edges of different shapes that continue each other within this many px are put on one line, 0 = off (default %(default)s)"},
    {"ink_merge", "colours closer than this colour distance after the cleanup become one (an outline split into two near-blacks has no join), 0 = off (default %(default)s)"},
    {"bw_snap", "black-and-white artwork (every colour within this distance of black or white) comes out in pure #000000 / #FFFFFF; colour artwork is untouched, 0 = off (default %(default)s)"},
    {"blend_band", "a soft edge up to this wide (px) whose colour ramps from one side to the other and that got an ink of its own is split between its two sides along a clean line, 0 = off (default %(default)s)"},
    {"flicker", "a shape within this colour distance of the neighbour directly across its border becomes part of that neighbour, 0 = off (default %(default)s)"},
    {"dust", "after all cleanup, shapes smaller than this (px2) that do not stand out in colour from everything around them go, 0 = off (default %(default)s)"},
    {"shade_flat", "the border between two inks up to this colour distance apart is smoothed like a shade border where the source is flat across it, 0 = off (default %(default)s)"},
    {"drop_specks", "leave out shapes, islands and holes too small to see (smaller than 2 millionths of the artboard, nimbalCek's speck limit) (default %(default)s)"},
    {"ai_upscale", "a picture of at most 2000 px is first doubled by the AI cartoon upscaler (Real-ESRGAN on the graphics card), so buttons, fingers and thin gaps are big enough to trace; skipped without a Vulkan GPU (default %(default)s)"},
    {"straighten", "contour: a stretch between two corners lying within this many px of one straight line becomes a line, 0 = off (default %(default)s)"},
    {"fair_curves", "contour: curves are fitted again with as few pieces as stay within this many px, 0 = off (default %(default)s)"},
    {"abut", "contour: shapes meet edge to edge on shared borders (every border between two colours traced once) instead of overlapping like Illustrator's stacking (default %(default)s)"},
    {"subpixel", "edges from the source's anti-aliased border pixels, up to this many px from the pixel border (0 = off)"},
    {"curve_fit", "keys: anchors at corners, tips, inflections and line ends"},
    {"shades", "flat fills at least this delta-E apart are inks of their own (a shadow face a shade darker), 0 = off (default %(default)s)"},
    {"same_ink", "full-tone: shapes whose colours are within this delta-E get one colour, 0 = off (default %(default)s)"},
    {"join_hidden", "stacked: shapes of one colour cut in two by a shape painted over them become one shape under it (default %(default)s)"},
    {"primitives", "stacked: traced circles, ellipses and (rounded) rectangles become exact shapes (default %(default)s)"},
    {"hidden_edges", "stacked: an outline stretch lying wholly under later shapes is drawn as one smooth curve (default %(default)s)"},
    {"edge_regions", "an area of one tone that the source bounds with drawn edges gets one colour (default %(default)s)"},
    {"halos", "the sharpening halo along an edge is given to the edge's two colours instead of the paper (default %(default)s)"},
    {"split_fills", "touching parts of two inks whose pixels are within this delta-E are one fill, 0 = off (default %(default)s)"},
    {"strokes", "stacked: outlines of one even width become stroked lines (default %(default)s)"},
    {"groups", "paths in named groups: the background, then one group per separate drawing; --no-groups: flat and ungrouped (default %(default)s)"},
    {"self_repair", "contour: every traced shape is drawn back, compared with its region and traced again where it misses a blob (default %(default)s)"},
    {"small_loops", "contour: dots, buttons and short stripe ends keep their size and shape (default %(default)s)"},
    {"max_path_anchors", "a path with more anchors than this is traced again with a looser tolerance until it fits, 0 = no limit (default %(default)s)"},
    {"antiring", "hi-res tracing never makes a pixel lighter or darker than the source around it (default %(default)s)"},
    {"no_speck_colour", "merge specks into the nearest pixel around them (1.2.5 behaviour) instead of the neighbour whose colour they are"},
    {"wisp", "slivers of shading thinner than this (px) and barely different from their surroundings merge away, 0 = off (default %(default)s)"},
    {"underlap", "px a shape reaches under the next one, hides hairline gaps (default %(default)s)"},
    {"no_upscale", "turn off hi-res tracing: about 2x faster, small round details less tidy"},
};

// Fields that have no option and keep the record's own defaults on the command line.
constexpr const char* NO_OPTION[] = {"max_turn",    "max_angle",    "corner_angle", "line_radius",
                                     "crisp_edges", "source_scale", "auto_preset"};

std::string long_name(const std::string& field) {
  std::string s = "--" + field;
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

std::vector<fs::path> paths_of(const core::Json& list) {
  std::vector<fs::path> out;
  for (auto& x : list) out.emplace_back(x.get<std::string>());
  return out;
}

std::optional<int> workers_of(const core::Json& a) {
  if (!a.contains("workers") || a["workers"].is_null()) return std::nullopt;
  return a["workers"].get<int>();
}

}  // namespace

void _add_trace_args(ap::Parser& p, const std::string& preset) {
  const core::Json d = tracer::TraceOptions::for_preset(preset).to_dict();
  p.add_group("Image Trace settings (defaults = the " + preset + " preset)");
  {
    ap::Option o = value_opt({"--preset"}, "preset", ap::Kind::Choice, preset,
                             "icon = flat icons, like Illustrator High Color at Colors 1; illustration = a full illustration shaded in flat tones (3D faces, bevels, thin lines; every tone), illustration-medium (~10 colours) and illustration-simple (~7 colours) trace it with a smaller palette; the other settings default to the preset's values (default %(default)s)");
    o.choices = preset_names();
    p.add(std::move(o));
  }
  for (const auto& row : TRACE_ROWS) {
    const std::string field = row.field;
    if (field == "no_speck_colour") {
      p.add(switch_opt({"--no-speck-colour"}, field, row.help));
      continue;
    }
    if (field == "no_upscale") {
      p.add(switch_opt({"--no-upscale", "--fast"}, field, row.help));
      continue;
    }
    const tracer::OptionField* f = tracer::find_option_field(field);
    if (!f) throw core::KeyError(core::py_quote(field));
    ap::Option o = value_opt({long_name(field)}, field, ap::Kind::Text, d.at(field), row.help);
    switch (f->kind) {
      case tracer::FieldKind::integer: o.kind = ap::Kind::Int; break;
      case tracer::FieldKind::decimal: o.kind = ap::Kind::Float; break;
      case tracer::FieldKind::flag: o.kind = ap::Kind::Pair; break;
      case tracer::FieldKind::text:
        o.kind = ap::Kind::Choice;
        for (auto c : f->choices) o.choices.emplace_back(c);
        break;
    }
    p.add(std::move(o));
  }
  p.add_group("Output files (the SVG is always written)");
  p.add(switch_opt({"--eps"}, "eps", "also write an EPS of the same drawing (vector paths only, same name as the SVG)"));
  p.add(switch_opt({"--split-icons"}, "split_icons", "an icon set is also written as one file per icon, each on its own artboard, in <name>_ikon beside the SVG"));
  p.add(switch_opt({"--remove-bg"}, "remove_bg", "leave the background out (transparent): regions touching the picture's edge in the edge colour; the same colour inside the artwork stays"));
  p.add(switch_opt({"--jpg"}, "jpg", "also write an anti-aliased JPEG preview of the same name (16 MP, quality 95, sRGB), the preview Freepik wants beside an EPS"));
}

tracer::TraceOptions _options(const core::Json& a) {
  core::Json d = core::Json::object();
  for (const auto& f : tracer::OPTION_FIELDS) {
    const std::string name(f.name);
    bool skip = false;
    for (auto n : NO_OPTION) skip = skip || name == n;
    if (skip) continue;
    if (name == "upscale_small") d[name] = !a.value("no_upscale", false);
    else if (name == "speck_colour") d[name] = !a.value("no_speck_colour", false);
    else d[name] = a.at(name);
  }
  return tracer::TraceOptions::from_dict(d);
}

std::vector<std::string> _formats(const core::Json& a) {
  std::vector<std::string> f = {"svg"};
  if (a.value("eps", false)) f.push_back("eps");
  if (a.value("jpg", false)) f.push_back("jpg");
  return f;
}

std::vector<std::string> result_lines(const batch::JobResult& r, int done, int total) {
  const std::string head = "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
  const std::string src_name = fs::path(r.src).filename().string();
  if (!r.ok) return {head + "GAGAL " + src_name + ": " + r.message};
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", r.seconds);
  std::string icons = r.icons ? ", " + std::to_string(r.icons) + " ikon terpisah" : "";
  std::vector<std::string> lines = {head + "OK    " + src_name + " -> " +
                                    fs::path(r.dst).filename().string() + " (" +
                                    std::to_string(r.paths) + " path, " + std::to_string(r.anchors) +
                                    " anchor" + icons + ", " + secs + " detik)"};
  if (r.tips)
    for (auto& t : *r.tips) lines.push_back("        tips: " + t);
  return lines;
}

void _printer(const batch::JobResult& r, int done, int total) {
  for (auto& line : result_lines(r, done, total)) say(line);
}

int cmd_convert(const core::Json& a) {
  batch::StopEvent stop;
  Interrupts interrupts(stop, "Dihentikan.", 130);
  const auto inputs = paths_of(a.at("inputs"));
  const std::string output = a.at("output").get<std::string>();
  const bool recursive = a.value("recursive", false);
  const auto formats = _formats(a);
  if (a.value("jpg", false)) {
    if (auto msg = batch::previews_refused(inputs, output, recursive)) {
      say(*msg);
      return 2;
    }
  }
  auto found = batch::find_images(inputs, recursive, fs::path(output));
  if (found.empty()) {
    say("Tidak ada gambar (png, jpg, jpeg, webp, bmp, tif, gif) di input.");
    return 1;
  }
  batch::Plan plan;
  try {
    plan = batch::plan_jobs(found, output, a.value("overwrite", false), formats);
  } catch (const core::ValueError& e) {
    say(e.what());
    return 2;
  }
  if (!plan.skipped.empty())
    say(std::to_string(plan.skipped.size()) +
        " file dilewati karena hasilnya sudah ada (pakai --overwrite untuk mengulang).");
  if (plan.jobs.empty()) {
    say("Tidak ada yang perlu dikonversi.");
    return 0;
  }
  const auto workers = workers_of(a);
  const long n = long(plan.jobs.size());
  say("Mengonversi " + std::to_string(n) + " gambar dengan " +
      std::to_string(std::min<long>(workers.value_or(0), n)) + " proses paralel -> " + output);
  tracer::TraceOptions opts = _options(a);
  auto results = batch::run_jobs(plan.jobs, opts, workers, _printer, &stop, formats);
  if (interrupts.interrupted()) {
    if (interrupts.claim_last_line()) say("Dihentikan.");
    return 130;
  }
  // The conversions are done and their files written whatever becomes of the log: a log that
  // cannot be written is reported, the summary still counts them, and the run fails.
  bool logged = true;
  try {
    batch::write_log(output, results);
  } catch (const core::OSError& e) {
    std::fprintf(stderr, "%s\n", core::render_error(e).c_str());
    logged = false;
  }
  long failed = 0;
  for (auto& r : results) failed += r.ok ? 0 : 1;
  say("Selesai: " + std::to_string(long(results.size()) - failed) + " berhasil, " +
      std::to_string(failed) + " gagal, " + std::to_string(plan.skipped.size()) + " dilewati.");
  return failed || !logged ? 1 : 0;
}

int cmd_watch(const core::Json& a) {
  batch::StopEvent stop;
  Interrupts interrupts(stop, "Watch berhenti.", 0);
  batch::WatchArgs w;
  w.recursive = a.value("recursive", false);
  w.interval = a.at("interval").get<double>();
  if (!a.at("done").is_null()) w.done_dir = fs::path(a.at("done").get<std::string>());
  w.workers = workers_of(a);
  w.on_result = _printer;
  w.on_status = [&](const std::string& text) {
    // The watch's own last line, unless the interrupt thread has already said it.
    if (interrupts.interrupted() && text == "Watch berhenti." && !interrupts.claim_last_line()) return;
    say(text);
  };
  w.stop = &stop;
  w.formats = _formats(a);
  try {
    batch::watch_folder(a.at("input").get<std::string>(), a.at("output").get<std::string>(),
                        _options(a), w);
  } catch (const core::ValueError& e) {
    say(e.what());
    return 2;
  }
  // Interrupted or not, the watch has said "Watch berhenti." itself when its stop event ended it.
  return 0;
}

namespace {

// An empty path names no file or folder; taken as it stands it would mean the current folder,
// and the batch would write there before failing on the name.
std::optional<std::string> some_path(const core::Json& v) {
  if (v.get<std::string>().empty()) return std::string("an empty path names no file or folder");
  return std::nullopt;
}

ap::Option path_opt(ap::Option o) {
  o.check = some_path;
  return o;
}

void add_command_args(ap::Parser& c, bool convert) {
  if (convert) {
    c.add(path_opt(positional("inputs", "image files or folders", true)));
  } else {
    c.add(path_opt(positional("input", "folder to watch", false)));
  }
  c.add(path_opt(value_opt({"-o", "--output"}, "output", ap::Kind::Text, nullptr, "output folder for the SVG files", true)));
  if (convert) {
    c.add(switch_opt({"-r", "--recursive"}, "recursive", "include subfolders (mirrored in output)"));
    c.add(switch_opt({"--overwrite"}, "overwrite", "redo images whose SVG (or EPS / JPG, with --eps / --jpg) already exists"));
  } else {
    c.add(path_opt(value_opt({"--done"}, "done", ap::Kind::Text, nullptr, "move converted originals to this folder")));
    c.add(switch_opt({"-r", "--recursive"}, "recursive", "include subfolders"));
    ap::Option iv = value_opt({"--interval"}, "interval", ap::Kind::Float, 2.0, "seconds between scans (default %(default)s)");
    // A negative pause cannot be waited; infinity and NaN are already refused as numbers.
    iv.check = [](const core::Json& v) -> std::optional<std::string> {
      if (v.get<double>() < 0) return "the interval must not be negative: " + core::py_repr(v.get<double>());
      return std::nullopt;
    };
    c.add(std::move(iv));
  }
  c.add(value_opt({"-w", "--workers"}, "workers", ap::Kind::Int, batch::default_workers(), "parallel processes (default %(default)s)"));
}

}  // namespace

int main(const std::vector<std::string>& argv, const Entry& entry) {
  if (argv.empty() || argv[0] == "web") {
    bool open_browser = true, demo = false;
    for (auto& w : argv) {
      if (w == "--no-browser") open_browser = false;
      if (w == "--demo") demo = true;
    }
    if (!entry.web_main) {
      std::fprintf(stderr, "nimbalvector: the web user interface is not part of this build\n");
      return 1;
    }
    return entry.web_main(open_browser, demo);
  }
  const std::string prog = "nimbalvector";
  try {
    // The preset decides the defaults of every trace option, so it is read before the parser is
    // built: anywhere in the words, the last one wins.
    std::string preset = "icon";
    {
      ap::Parser pre(prog, "", false);
      ap::Option o = value_opt({"--preset"}, "preset", ap::Kind::Choice, "icon", "");
      o.choices = preset_names();
      pre.add(std::move(o));
      std::vector<std::string> rest;
      preset = pre.parse_known(argv, rest).at("preset").get<std::string>();
    }
    ap::Parser main_parser(prog, "Batch-convert PNG (and other) pictures into editable SVG vector graphics.");
    {
      ap::Option v;
      v.flags = {"--version"};
      v.dest = "version";
      v.kind = ap::Kind::Version;
      v.version_text = std::string(PRODUCT_NAME) + " " + version;
      v.help = "show program's version number and exit";
      main_parser.add(std::move(v));
    }
    ap::Parser& conv = main_parser.add_command("cmd", "convert", "convert image files and/or folders");
    ap::Parser& watch = main_parser.add_command("cmd", "watch", "hot folder: convert images as they are dropped in");
    add_command_args(conv, true);
    _add_trace_args(conv, preset);
    conv.set_default("func", "cmd_convert");
    add_command_args(watch, false);
    _add_trace_args(watch, preset);
    watch.set_default("func", "cmd_watch");
    core::Json a = main_parser.parse(argv);
    return a.at("func") == "cmd_convert" ? cmd_convert(a) : cmd_watch(a);
  } catch (const ap::Exit& e) {
    std::fwrite(e.out.data(), 1, e.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(e.err.data(), 1, e.err.size(), stderr);
    return e.code;
  }
}

}  // namespace vexel_svg::cli
