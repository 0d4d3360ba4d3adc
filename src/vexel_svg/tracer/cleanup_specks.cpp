#include "vexel_svg/tracer/cleanup_specks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/errors.hpp"

#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_masks.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

float dist3(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  float s = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float d = a[c] - b[c];
    s += d * d;
  }
  return std::sqrt(s);
}

int64_t contact_of(const std::vector<int64_t>& contact, int32_t k) {
  return (k >= 0 && static_cast<std::size_t>(k) < contact.size()) ? contact[k] : 0;
}

}  // namespace

SpeckTargets _speck_targets(const std::vector<std::array<float, 3>>& x,
                            const std::vector<std::array<float, 3>>& ref,
                            const std::vector<int32_t>& inks, const std::vector<int32_t>& solid,
                            const std::vector<int64_t>& contact) {
  if (inks.empty()) throw core::ValueError("_speck_targets: no candidate label");
  for (int32_t k : inks)
    if (k < 0 || static_cast<std::size_t>(k) >= ref.size())
      throw core::ValueError("_speck_targets: candidate label " + std::to_string(k) +
                             " has no reference colour");
  for (int32_t k : solid)
    if (!std::binary_search(inks.begin(), inks.end(), k))
      throw core::ValueError("_speck_targets: direct label " + std::to_string(k) +
                             " is not a candidate");
  const std::size_t m = x.size();
  SpeckTargets out;
  out.pick.assign(m, inks.front());
  out.blend.assign(m, 0);
  std::vector<float> best(m, std::numeric_limits<float>::infinity());
  // Single labels: a label that reaches the speck only through other specks carries a handicap.
  for (int32_t k : inks) {
    const bool on_solid = std::binary_search(solid.begin(), solid.end(), k);
    const float margin = on_solid ? 0.0f : static_cast<float>(SPECK_MARGIN);
    for (std::size_t p = 0; p < m; ++p) {
      const float d = dist3(x[p], ref[k]) + margin;
      if (d < best[p]) {
        best[p] = d;
        out.pick[p] = k;
      }
    }
  }
  // Pairs of directly touching labels: a pixel nearer to the colour segment between them than
  // to any single label lies on their blend.
  for (std::size_t ai = 0; ai < solid.size(); ++ai) {
    for (std::size_t bi = ai + 1; bi < solid.size(); ++bi) {
      const int32_t a = solid[ai], b = solid[bi];
      std::array<float, 3> v;
      for (int c = 0; c < 3; ++c) v[c] = ref[b][c] - ref[a][c];
      float vvf = 0.0f;
      for (int c = 0; c < 3; ++c) vvf += v[c] * v[c];
      const double vv = vvf;
      if (vv < 1e-06) continue;
      const int64_t ca = contact_of(contact, a), cb = contact_of(contact, b);
      const bool between =
          static_cast<double>(std::min(ca, cb)) >= SPECK_SIDES * static_cast<double>(ca + cb);
      for (std::size_t p = 0; p < m; ++p) {
        float dot = 0.0f;
        for (int c = 0; c < 3; ++c) dot += (x[p][c] - ref[a][c]) * v[c];
        const float t = static_cast<float>(dot / vv);
        const bool inside = std::fabs(t - 0.5f) < static_cast<float>(SPECK_TIE) && between;
        const float tc = std::clamp(t, 0.0f, 1.0f);
        std::array<float, 3> q;
        for (int c = 0; c < 3; ++c) q[c] = ref[a][c] + tc * v[c];
        const float d = dist3(x[p], q);
        if (d < best[p]) {
          best[p] = d;
          out.pick[p] = t < 0.5f ? a : b;
          out.blend[p] = inside ? 1 : 0;
        }
      }
    }
  }
  return out;
}

namespace {

// Pixels of the small components (fewer than noise_px pixels) of label i, with their records.
struct Speck {
  int64_t size;
  int label;
  Box box;       // bounding box grown by one pixel, clipped
  core::Mask own;  // the speck's pixels inside box
};

core::Labels colour_blind(core::Labels lbl, int n_labels, double noise_px) {
  for (int sweep = 0; sweep < 4; ++sweep) {
    core::Mask un(lbl.height(), lbl.width(), 1, 0);
    // The components of every label from one scan.
    const LabelParts parts = label_parts(lbl, n_labels);
    const Components& c = parts.comp;
    std::vector<uint8_t> small(c.n + 1, 0);
    bool found = false;
    for (int k = 1; k <= c.n; ++k)
      if (static_cast<double>(c.counts[k]) < noise_px) small[k] = 1, found = true;
    if (!found) break;
    for (std::size_t p = 0; p < un.size(); ++p)
      if (small[c.labels[p]]) un[p] = 1;
    lbl = _refill(std::move(lbl), un);
  }
  return lbl;
}

}  // namespace

core::Labels remove_specks(core::Labels lbl, int n_labels, double noise_px, const core::Image* rgb,
                           std::optional<int> n_ink_opt, double keep_px, double keep_thick,
                           double keep_de) {
  // A noise size that is not a number switches the pass off like 0.
  if (!(noise_px > 1.0)) return lbl;
  if (rgb == nullptr) return colour_blind(std::move(lbl), n_labels, noise_px);
  check_picture(lbl, *rgb, "remove_specks");

  const int n_ink = n_ink_opt.value_or(n_labels);
  const int H = lbl.height(), W = lbl.width();
  // Reference colours of every label, fixed at entry; the tables are wide enough for every label
  // the pass may meet among its candidates.
  const int n_ref = std::max(n_labels, n_ink);
  std::vector<std::array<float, 3>> ref(n_ref, {0.0f, 0.0f, 0.0f});
  std::vector<std::array<float, 3>> lab(n_ref, {0.0f, 0.0f, 0.0f});
  const InkStats st = ink_stats(lbl, *rgb, n_ink);
  for (int k = 0; k < n_ink; ++k) {
    if (st.cnt[k] > 0)
      for (int c = 0; c < 3; ++c) ref[k][c] = static_cast<float>(st.mean[k][c]);
    lab[k] = lab_of(ref[k]);
  }

  for (int sweep = 0; sweep < 4; ++sweep) {
    std::vector<Speck> specks;
    {
      // The components of every label from one scan, gathered label by label in their raster
      // order (the order one labelling per label gives).
      const LabelParts parts = label_parts(lbl, n_labels);
      const Components& c = parts.comp;
      std::vector<std::vector<int>> small(static_cast<std::size_t>(std::max(n_labels, 0)));
      for (int k = 1; k <= c.n; ++k)
        if (static_cast<double>(c.counts[k]) < noise_px) small[parts.value[k]].push_back(k);
      for (int i = 0; i < n_labels; ++i)
        for (int k : small[i]) {
          const Box box = grown(c.boxes[k], 1, H, W);
          specks.push_back(Speck{c.counts[k], i, box, component_in(c, k, box)});
        }
    }
    if (specks.empty()) break;
    std::stable_sort(specks.begin(), specks.end(),
                     [](const Speck& a, const Speck& b) { return a.size < b.size; });

    core::Mask in_speck(H, W, 1, 0), rest(H, W, 1, 0);
    for (const Speck& s : specks) stamp<uint8_t>(in_speck, s.own, s.box, 1);
    bool changed = false;

    for (const Speck& s : specks) {
      const Box& b = s.box;
      const core::Mask ring = ring_of(s.own);
      // The ring's current labels in raster order (earlier specks of the sweep already written).
      std::vector<int32_t> nb;
      std::vector<uint8_t> nb_solid;
      for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
          if (ring(y, x)) {
            nb.push_back(lbl(b.y0 + y, b.x0 + x));
            nb_solid.push_back(in_speck(b.y0 + y, b.x0 + x) ? 0 : 1);
          }
      const bool any_other =
          std::any_of(nb.begin(), nb.end(), [&](int32_t v) { return v != s.label; });
      if (!any_other) continue;
      if (std::find(nb.begin(), nb.end(), s.label) != nb.end()) {
        // Joined to a speck given this label earlier in the sweep: measure it again, joined.
        changed = true;
        continue;
      }
      // Labels outside the inks (negative ones included) are untraced: no colour to match.
      const bool untraced =
          s.label >= n_ink ||
          std::any_of(nb.begin(), nb.end(), [&](int32_t v) { return v < 0 || v >= n_ink; });
      if (untraced) {
        stamp<uint8_t>(rest, s.own, b, 1);
        continue;
      }
      std::vector<int32_t> inks(nb.begin(), nb.end());
      std::sort(inks.begin(), inks.end());
      inks.erase(std::unique(inks.begin(), inks.end()), inks.end());

      if (keep_px > 0.0 && static_cast<double>(s.size) >= keep_px) {
        float nearest = std::numeric_limits<float>::infinity();
        for (int32_t k : inks) nearest = std::min(nearest, dist3(lab[s.label], lab[k]));
        if (static_cast<double>(nearest) >= keep_de && thickness(s.own) >= keep_thick) continue;
      }

      std::vector<int64_t> contact(n_ref, 0);
      std::vector<int32_t> solid;
      for (std::size_t p = 0; p < nb.size(); ++p)
        if (nb_solid[p]) {
          ++contact[nb[p]];
          solid.push_back(nb[p]);
        }
      std::sort(solid.begin(), solid.end());
      solid.erase(std::unique(solid.begin(), solid.end()), solid.end());

      std::vector<std::array<float, 3>> xs;
      xs.reserve(static_cast<std::size_t>(s.size));
      for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
          if (s.own(y, x))
            xs.push_back({(*rgb)(b.y0 + y, b.x0 + x, 0), (*rgb)(b.y0 + y, b.x0 + x, 1),
                          (*rgb)(b.y0 + y, b.x0 + x, 2)});
      const SpeckTargets t = _speck_targets(xs, ref, inks, solid, contact);
      std::size_t p = 0;
      for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
          if (s.own(y, x)) {
            lbl(b.y0 + y, b.x0 + x) = t.pick[p];
            if (t.blend[p]) rest(b.y0 + y, b.x0 + x) = 1;
            ++p;
          }
      changed = true;
    }
    if (any(rest)) {
      lbl = _refill(std::move(lbl), rest);
      changed = true;
    }
    if (!changed) break;
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
