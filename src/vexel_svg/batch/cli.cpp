#include "vexel_svg/batch/cli.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/ending.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/batch/cli_detail.hpp"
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
    // The thread waits for a signal up to a tick at a time: a signal of its own wakes it at
    // once, so that the command's end never waits for the tick (a short command's every run
    // would otherwise end up to a tick late).
    pthread_kill(thread_.native_handle(), SIGTERM);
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
      if (quit_) return;  // the command is ending: the signal that woke the thread is its own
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
  // The trace settings that have an option, in their help order.
  std::vector<const tracer::OptionField*> offered;
  for (const auto& f : tracer::OPTION_FIELDS)
    if (f.cli > 0) offered.push_back(&f);
  std::sort(offered.begin(), offered.end(),
            [](const tracer::OptionField* x, const tracer::OptionField* y) { return x->cli < y->cli; });
  for (const tracer::OptionField* f : offered) {
    const std::string field(f->name), help(f->help);
    // Two settings are on by default and offered only as their off switches.
    if (field == "speck_colour") {
      p.add(switch_opt({"--no-speck-colour"}, "no_speck_colour", help));
      continue;
    }
    if (field == "upscale_small") {
      p.add(switch_opt({"--no-upscale", "--fast"}, "no_upscale", help));
      continue;
    }
    ap::Option o = value_opt({long_name(field)}, field, ap::Kind::Text, d.at(field), help);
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
    // A setting without an option of its own keeps the record's default, unless an output
    // switch sets it (split_icons, remove_bg).
    if (f.cli == 0 && !a.contains(name)) continue;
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

namespace {
// Prints the progress lines of one result.
void _printer(const batch::JobResult& r, int done, int total) {
  for (auto& line : result_lines(r, done, total)) say(line);
}
}  // namespace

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
      if (v.get<double>() < 0) return "the interval must not be negative: " + core::float_text(v.get<double>());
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
