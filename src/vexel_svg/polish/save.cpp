// Saving editor changes: the all-or-nothing write of the edited document and its request layer.
#include "vexel_svg/polish/save.hpp"

#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/utf8.hpp"
#include "vexel_svg/convert/system_text.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/convert/result_set.hpp"
#include "vexel_svg/convert/write_lock.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/svg/svgread.hpp"

namespace vexel_svg::polish {
namespace fs = std::filesystem;

bool detail::truthy(const core::Json& v) { return core::truthy(v); }

const core::Json& detail::member(const core::Json& body, const char* key) {
  static const core::Json none;
  if (!body.is_object()) return none;
  auto it = body.find(key);
  return it == body.end() ? none : *it;
}

namespace {
constexpr std::size_t COPY_NAME_BYTES = 200;
}  // namespace

std::string detail::clean_name(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  auto strip = [](std::string& t) {
    const auto keep = [](char c) { return c != ' ' && c != '.'; };
    std::size_t a = 0, b = t.size();
    while (a < b && !keep(t[a])) ++a;
    while (b > a && !keep(t[b - 1])) --b;
    t = t.substr(a, b - a);
  };
  strip(s);
  if (s.size() >= 4) {
    if (core::ascii_lower(s.substr(s.size() - 4)) == ".svg") {
      s.resize(s.size() - 4);
      strip(s);
    }
  }
  // A long name is cut as a result's stem is, on a character boundary, so that the copy's
  // file names stay within what file systems allow instead of failing at the write.
  if (s.size() > COPY_NAME_BYTES) {
    std::size_t cut = 0;
    while (cut < s.size()) {
      const std::size_t len = core::utf8_at(s, cut).len;
      if (cut + len > COPY_NAME_BYTES) break;
      cut += len;
    }
    s.resize(cut);
    strip(s);
  }
  return s;
}

std::optional<std::size_t> detail::deleted_index(const std::string& id) {
  if (id.size() < 2 || id[0] != 'o') return std::nullopt;
  std::size_t n = 0;
  for (std::size_t k = 1; k < id.size(); ++k) {
    const char c = id[k];
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = std::size_t(c - '0');
    // A number beyond the index range names no object.
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Saved save(const fs::path& src, const std::vector<std::string>& deleted,
           const std::optional<fs::path>& dst, const std::vector<std::string>& formats,
           const std::optional<std::string>& stamp_seen, const Edits& edits) {
  const fs::path destination = dst ? *dst : src;
  const convert::WriteGuard guard({src, destination});

  const std::string before = stamp(src);
  if (stamp_seen && *stamp_seen != before) throw core::ValueError(CHANGED_TEXT);
  const SvgDocument doc = convert::read_document(core::read_utf8_file(src));

  std::set<std::size_t> gone;
  for (const std::string& id : deleted)
    if (auto n = detail::deleted_index(id)) gone.insert(*n);
  std::unordered_map<std::string, const std::string*> edit_of;
  for (const auto& [id, d] : edits) edit_of[id] = &d;

  std::vector<SvgShape> kept;
  const std::vector<SvgShape> objs = objects(doc.shapes);
  for (std::size_t i = 0; i < objs.size(); ++i) {
    if (gone.count(i)) continue;
    auto e = edit_of.find("o" + std::to_string(i));
    if (e != edit_of.end()) {
      std::vector<core::Subpath> sub = _parse(*e->second);
      if (!sub.empty()) {
        kept.emplace_back(objs[i].fill, std::move(sub), objs[i].stroke);
        continue;
      }
    }
    kept.push_back(objs[i]);
  }
  if (kept.empty()) throw core::ValueError(ALL_DELETED_TEXT);

  convert::ResultSet set;
  set.add(destination, kept, doc.width, doc.height, formats);
  Saved out;
  out.svg = set.files().front().second;

  const fs::path folder = destination.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) core::throw_os_error(ec.value(), folder.string());
  }
  // The locks keep our own writers out; this catches any other program that wrote the file
  // while the new set was being built.
  if (stamp(src) != before) throw core::ValueError(CHANGED_TEXT);
  set.write();

  for (const auto& f : set.files()) out.paths.push_back(f.first);
  try {
    out.stamp = stamp(destination);
  } catch (const core::OSError&) {
    out.stamp.clear();
  }
  return out;
}

namespace {

core::Json refusal(const std::string& message) {
  return core::Json{{"ok", false}, {"message", message}};
}

// A name value as text: a text as it is, other values in the usual printed form.
std::string name_text(const core::Json& v) {
  if (!detail::truthy(v)) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return "True";
  if (v.is_number_float()) return core::float_text(v.get<double>());
  return core::dumps(v);
}

std::vector<std::string> job_formats(const core::Json& job) {
  std::vector<std::string> out;
  for (const core::Json& f : detail::member(job, "formats"))
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

}  // namespace

PolesSave poles_save_files(const core::Json& job, const core::Json& body,
                           const std::function<bool(const fs::path&)>& held) {
  using detail::member;
  using detail::truthy;
  PolesSave r;
  const fs::path src = member(job, "dst").get<std::string>();

  // Both are read before anything else: a shape of the request that cannot be used is
  // refused with nothing read or written.
  const core::Json& del = member(body, "deleted");
  const core::Json& eds = member(body, "edits");
  if ((truthy(del) && !del.is_array()) || (truthy(eds) && !eds.is_object())) {
    r.reply = refusal("Permintaan simpan tidak valid.");
    return r;
  }
  std::vector<std::string> deleted;
  if (truthy(del)) {
    for (const core::Json& d : del) {
      if (!d.is_string()) continue;
      if (deleted.size() == MAX_DELETED) break;
      deleted.push_back(d.get<std::string>());
    }
  }

  const std::vector<std::string> formats = job_formats(job);
  fs::path destination = src;
  // A new name is checked and written under its write lock, so that two saves of one new name
  // cannot both find it free and the later silently replace the earlier.
  std::optional<convert::WriteGuard> name_guard;
  if (!truthy(member(body, "replace"))) {
    const std::string name = detail::clean_name(name_text(member(body, "name")));
    if (name.empty()) {
      r.reply = refusal("Tulis nama file dulu.");
      return r;
    }
    destination = src.parent_path() / (name + ".svg");
    if (convert::lock_key(destination) == convert::lock_key(src)) {
      r.reply = refusal("Nama itu sama dengan file aslinya. Pakai Simpan untuk menimpanya.");
      return r;
    }
    name_guard.emplace(std::vector<fs::path>{src, destination});
    const bool overwrite = truthy(member(body, "overwrite"));
    const bool is_held = held && held(destination);
    if (!overwrite || is_held) {
      for (const auto& [fmt, p] : convert::output_paths(destination, formats)) {
        std::error_code ec;
        if (is_held || fs::exists(p, ec)) {
          r.reply = core::Json{{"ok", false},
                               {"exists", true},
                               {"message", destination.filename().string() +
                                               " sudah ada di folder itu."}};
          return r;
        }
      }
    }
  }

  Saved saved;
  try {
    Edits edits;
    if (truthy(eds)) {
      for (const auto& [k, v] : eds.items())
        if (v.is_string()) edits.emplace_back(k, v.get<std::string>());
    }
    const core::Json& seen = member(body, "stamp");
    if (!seen.is_null() && !seen.is_string()) throw core::ValueError(CHANGED_TEXT);
    std::optional<std::string> stamp_seen;
    if (seen.is_string()) stamp_seen = seen.get<std::string>();
    saved = save(src, deleted, destination, formats, stamp_seen, edits);
  } catch (const core::PermissionError&) {
    r.reply = refusal(
        "File sedang dibuka program lain (Illustrator?). Tutup dulu, lalu simpan lagi.");
    return r;
  } catch (const core::OSError& e) {
    r.reply = refusal(convert::system_text(e));
    return r;
  } catch (const core::Error& e) {
    // Value errors, and the other errors of reading and writing the edits (the path reader's
    // for malformed data, the writer's for coordinates beyond its hundredths): a refusal with
    // their text, not a request left unanswered.
    r.reply = refusal(e.what());
    return r;
  }

  r.written = true;
  r.replaced = destination == src;
  r.destination = destination;
  r.counts = counts_of(saved.svg);
  core::Json files = core::Json::array();
  for (const fs::path& p : saved.paths) files.push_back(p.filename().string());
  r.reply = core::Json::object();
  r.reply["ok"] = true;
  r.reply["file"] = destination.filename().string();
  r.reply["files"] = std::move(files);
  r.reply["stamp"] = saved.stamp;
  return r;
}

}  // namespace vexel_svg::polish
