// Finding the pictures of a batch and planning one job per picture.
#include <algorithm>
#include <set>

#include "core/errors.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/batch_detail.hpp"

namespace vexel_svg::batch {

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string refusal(const std::string& folder) {
  return "JPG pratinjau tidak bisa disimpan di folder gambar sumber (" + folder +
         "). Pilih folder output di luar folder gambar.";
}

}  // namespace

bool has_format(const std::vector<std::string>& formats, const std::string& f) {
  return std::find(formats.begin(), formats.end(), f) != formats.end();
}

std::vector<PictureEntry> find_images(const std::vector<fs::path>& inputs, bool recursive,
                                      const std::optional<fs::path>& output_dir) {
  std::vector<PictureEntry> found;
  // The output folder of an earlier run may lie inside an input folder and hold its JPEG
  // previews: those are never pictures of this batch. It is known by its place, however
  // either was written; the output folder that is an input itself is searched as usual.
  const std::optional<std::string> out_key =
      output_dir ? std::optional<std::string>(_key(*output_dir)) : std::nullopt;
  for (const auto& item : inputs) {
    fs::path p = normalized(item);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      if (is_picture_name(p)) found.push_back({p, parent_of(p)});
      continue;
    }
    if (!fs::is_directory(p, ec)) continue;
    // Every entry, at every depth with `recursive`; sorted component by component so that a
    // subfolder sorts by its own name among its siblings.
    std::vector<std::vector<std::string>> listing;
    auto add = [&](const fs::path& entry) {
      auto rel = entry.lexically_relative(p);
      listing.push_back(parts_of(rel));
    };
    if (recursive) {
      fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (out_key && it->is_directory(dec) && !it->is_symlink(dec) && _key(it->path()) == *out_key) {
          it.disable_recursion_pending();
          continue;
        }
        add(it->path());
      }
    } else {
      fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) add(it->path());
    }
    std::sort(listing.begin(), listing.end());
    for (auto& rel : listing) {
      fs::path f = p / from_parts(rel);
      if (p == ".") f = from_parts(rel);
      if (regular_file(f) && is_picture_name(f)) found.push_back({f, p});
    }
  }
  return found;
}

std::optional<std::string> previews_refused(const std::vector<fs::path>& inputs,
                                            const std::string& output_dir, bool recursive) {
  const std::string out_key = _key(output_dir);
  for (const auto& item : inputs) {
    std::error_code ec;
    fs::path folder = fs::is_directory(item, ec) ? item : parent_of(normalized(item));
    if (out_key == _key(folder) || (recursive && _inside(output_dir, folder)))
      return refusal(output_dir);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, fs::path>> output_paths(const fs::path& dst,
                                                           const std::vector<std::string>& formats) {
  std::vector<std::pair<std::string, fs::path>> out = {{"svg", dst}};
  for (const char* f : {"eps", "jpg"})
    if (has_format(formats, f)) out.push_back({f, with_suffix(dst, std::string(".") + f)});
  return out;
}

Plan plan_jobs(const std::vector<PictureEntry>& images, const fs::path& output_dir, bool overwrite,
               const std::vector<std::string>& formats) {
  const fs::path out = normalized(output_dir);
  const bool jpg = has_format(formats, "jpg");
  std::set<std::string> folders;
  if (jpg)
    for (auto& [src, root] : images) folders.insert(_key(parent_of(normalized(src))));
  Plan plan;
  std::set<std::string> taken;  // normalized destination texts given out in this call
  for (auto& [src_in, root_in] : images) {
    fs::path src = normalized(src_in), root = normalized(root_in);
    fs::path rel = relative_below(src, root).value_or(fs::path(name_of(src)));
    fs::path dst = normalized(out / with_suffix(rel, ".svg"));
    if (taken.count(dst.string())) {
      // A second picture with the same stem: its full name, then a counter until the name is
      // free, so no two jobs of one plan ever write one file.
      const fs::path base = normalized(out / rel);
      dst = normalized(fs::path(base.string() + ".svg"));
      for (int n = 2; taken.count(dst.string()); ++n)
        dst = normalized(fs::path(base.string() + " (" + std::to_string(n) + ").svg"));
    }
    if (jpg && folders.count(_key(parent_of(dst)))) throw core::ValueError(refusal(parent_of(dst).string()));
    taken.insert(dst.string());
    bool exists = false;
    if (!overwrite) {
      for (auto& [fmt, path] : output_paths(dst, formats)) {
        std::error_code ec;
        exists = exists || fs::exists(path, ec);
      }
    }
    if (exists) plan.skipped.push_back(src);
    else plan.jobs.push_back({src, dst});
  }
  return plan;
}

}  // namespace vexel_svg::batch
