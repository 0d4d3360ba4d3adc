#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "../thread_budget.hpp"
#include "raster_fixtures.hpp"

using namespace core;

namespace {

// Reference: scan in raster order and flood each new part (every pixel of value
// 0 .. n_values-1 joined to its equal neighbours) with its connectivity.
Components flood_values(const Labels& lbl, int n_values, int conn, std::vector<int32_t>& value) {
  const int h = lbl.height(), w = lbl.width();
  Components c;
  c.labels = Labels(h, w, 1, 0);
  c.counts = {0};
  c.boxes = {Box{}};
  value = {-1};
  std::vector<std::pair<int, int>> st;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int32_t v = lbl(y, x);
      if (v < 0 || v >= n_values) {
        ++c.counts[0];
        continue;
      }
      if (c.labels(y, x)) continue;
      const int id = ++c.n;
      c.counts.push_back(0);
      value.push_back(v);
      Box b{y, x, y + 1, x + 1};
      st.assign(1, {y, x});
      c.labels(y, x) = id;
      while (!st.empty()) {
        auto [yy, xx] = st.back();
        st.pop_back();
        ++c.counts[id];
        b = Box{std::min(b.y0, yy), std::min(b.x0, xx), std::max(b.y1, yy + 1),
                std::max(b.x1, xx + 1)};
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dy == 0 && dx == 0) || (conn == 4 && dy != 0 && dx != 0)) continue;
            const int ny = yy + dy, nx = xx + dx;
            if (ny < 0 || nx < 0 || ny >= h || nx >= w || lbl(ny, nx) != v || c.labels(ny, nx))
              continue;
            c.labels(ny, nx) = id;
            st.emplace_back(ny, nx);
          }
      }
      c.boxes.push_back(b);
    }
  return c;
}

// Reference for label: the set pixels as the one value 0, the unset ones as background.
Components flood_label(const Mask& m, int conn) {
  Labels lbl(m.height(), m.width(), 1, -1);
  for (std::size_t i = 0; i < m.size(); ++i)
    if (m[i]) lbl[i] = 0;
  std::vector<int32_t> value;
  return flood_values(lbl, 1, conn, value);
}

}  // namespace

TEST(Labeling, MatchesFloodFillInRasterOrder) {
  Random rng(11);
  for (auto [h, w] : rasterfix::shapes())
    for (double p : rasterfix::densities())
      for (int conn : {4, 8})
        for (int rep = 0; rep < 3; ++rep) {
          const Mask m = rasterfix::random_mask(rng, h, w, p);
          const Components got = label(m, conn);
          const Components want = flood_label(m, conn);
          SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p << " conn=" << conn);
          ASSERT_EQ(got.n, want.n);
          EXPECT_EQ(got.labels, want.labels);
          EXPECT_EQ(got.counts, want.counts);
          EXPECT_EQ(got.boxes, want.boxes);
          EXPECT_EQ(find_objects(got.labels, got.n), want.boxes);
        }
}

TEST(Labeling, RasterOrderWhereMergesComeLate) {
  // The U-shape's right arm starts first on row 0 only through its left arm: one component.
  // A later component whose first pixel lies left of an earlier one keeps the larger label.
  const char* rows[] = {
      "1.1..1",
      "1.1.1.",
      "111...",
      "....1.",
  };
  Mask m(4, 6);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) m(y, x) = rows[y][x] == '1';
  const Components c8 = label(m, 8);
  EXPECT_EQ(c8.n, 3);
  EXPECT_EQ(c8.labels(0, 0), 1);
  EXPECT_EQ(c8.labels(0, 2), 1);
  EXPECT_EQ(c8.labels(0, 5), 2);
  EXPECT_EQ(c8.labels(1, 4), 2);
  EXPECT_EQ(c8.labels(3, 4), 3);
  EXPECT_EQ(c8.boxes[1], (Box{0, 0, 3, 3}));
  const Components c4 = label(m, 4);
  EXPECT_EQ(c4.n, 4);  // the diagonal step splits 0,5 from 1,4
  EXPECT_EQ(c4.labels(1, 4), 3);
}

TEST(Labeling, EdgeCasesAndErrors) {
  const Components e = label(Mask(0, 0), 8);
  EXPECT_EQ(e.n, 0);
  EXPECT_EQ(e.counts, (std::vector<int64_t>{0}));
  const Components all = label(Mask(3, 4, 1, 1), 4);
  EXPECT_EQ(all.n, 1);
  EXPECT_EQ(all.boxes[1], (Box{0, 0, 3, 4}));
  EXPECT_THROW(label(Mask(2, 2), 6), ValueError);
  // Labels beyond max_label are ignored; absent labels have empty boxes.
  Labels L(2, 3, 1, 0);
  L(0, 2) = 3;
  L(1, 0) = 5;
  const auto b = find_objects(L, 4);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_TRUE(b[1].empty());
  EXPECT_EQ(b[3], (Box{0, 2, 1, 3}));
  EXPECT_THROW(find_objects(L, -1), ValueError);
}

TEST(Labeling, RunsFoundByTheCallerJoinLikeTheMask) {
  // The caller's own runs (the set stretches of each row) are joined into the components the
  // flood fill finds, numbered in the same raster order.
  Random rng(29);
  for (auto [h, w] : rasterfix::shapes())
    for (double p : rasterfix::densities())
      for (int conn : {4, 8}) {
        const Mask m = rasterfix::random_mask(rng, h, w, p);
        RunParts rp;
        rp.row_start.push_back(0);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w;) {
            if (!m(y, x)) {
              ++x;
              continue;
            }
            const int s = x;
            while (x < w && m(y, x)) ++x;
            rp.runs.push_back({s, x, 7});
          }
          rp.row_start.push_back(static_cast<int32_t>(rp.runs.size()));
        }
        link_runs(rp, conn);
        Labels got(h, w, 1, 0);
        for (int y = 0; y < h; ++y)
          for (int32_t r = rp.row_start[y]; r < rp.row_start[y + 1]; ++r)
            for (int x = rp.runs[r].x0; x < rp.runs[r].x1; ++x) got(y, x) = rp.part[r];
        const Components want = flood_label(m, conn);
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p << " conn=" << conn);
        EXPECT_EQ(rp.n, want.n);
        EXPECT_EQ(got, want.labels);
      }
  RunParts none;
  none.row_start = {0};
  EXPECT_THROW(link_runs(none, 6), ValueError);
  const Mask other(3, 2);
  EXPECT_THROW(value_runs(Labels(2, 2, 1, 0), 1, 8, &other), ValueError);
}


TEST(Labeling, PicturesLabelledInBandsMatchTheFloodFill) {
  // Pictures large enough to be scanned in several bands of rows side by side (and a single
  // row, which stays one band): parts cross the band borders in every direction, yet the
  // numbers, counts and boxes are those of one flood fill from the top.
  Random rng(41);
  const std::pair<int, int> shapes[] = {{1030, 1024}, {701, 1500}, {1, 1100000}, {1100000, 1}};
  for (auto [h, w] : shapes)
    for (double p : {0.3, 0.6, 0.95})
      for (int conn : {4, 8}) {
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p << " conn=" << conn);
        const Mask m = rasterfix::random_mask(rng, h, w, p);
        const Components got = label(m, conn);
        const Components want = flood_label(m, conn);
        ASSERT_EQ(got.n, want.n);
        EXPECT_EQ(got.labels, want.labels);
        EXPECT_EQ(got.counts, want.counts);
        EXPECT_EQ(got.boxes, want.boxes);
        // A few values side by side, one of them (3) outside the range and so background.
        Labels lbl(h, w, 1, 0);
        for (int32_t& v : lbl) v = rng.uniform() < p ? 0 : static_cast<int32_t>(rng.uniform() * 4);
        std::vector<int32_t> value, want_value;
        const Components vgot = label_values(lbl, 3, value, conn);
        const Components vwant = flood_values(lbl, 3, conn, want_value);
        ASSERT_EQ(vgot.n, vwant.n);
        EXPECT_EQ(vgot.labels, vwant.labels);
        EXPECT_EQ(vgot.counts, vwant.counts);
        EXPECT_EQ(vgot.boxes, vwant.boxes);
        EXPECT_EQ(value, want_value);
        // The same parts as runs, without the label image.
        const RunParts vr = value_runs(lbl, 3, conn);
        ASSERT_EQ(vr.n, vwant.n);
        Labels painted(h, w, 1, 0);
        for (int y = 0; y < h; ++y)
          for (int32_t r = vr.row_start[y]; r < vr.row_start[y + 1]; ++r) {
            ASSERT_EQ(vr.runs[r].v, want_value[vr.part[r]]);
            std::fill(painted.row(y) + vr.runs[r].x0, painted.row(y) + vr.runs[r].x1, vr.part[r]);
          }
        EXPECT_EQ(painted, vwant.labels);
        // The same runs joined by link_runs, in bands of rows on many threads and in one band
        // on one: the numbers value_runs gave.
        const test_threads::RestoreBudget restore;
        for (int threads : {8, 1}) {
          set_thread_budget(threads);
          RunParts again{vr.runs, vr.row_start, {}, 0};
          link_runs(again, conn);
          EXPECT_EQ(again.n, vr.n) << threads << " threads";
          EXPECT_EQ(again.part, vr.part) << threads << " threads";
        }
        // Numbered value by value: each value's parts keep their raster order.
        std::vector<int32_t> by;
        const Components bgot = label_values(lbl, 3, by, conn, true);
        std::vector<int32_t> rank(static_cast<std::size_t>(vwant.n) + 1, 0);
        int32_t next = 0;
        for (int32_t k = 0; k < 3; ++k)
          for (int32_t q = 1; q <= vwant.n; ++q)
            if (want_value[q] == k) rank[q] = ++next;
        ASSERT_EQ(bgot.n, vwant.n);
        for (int32_t q = 1; q <= vwant.n; ++q) {
          ASSERT_EQ(bgot.counts[rank[q]], vwant.counts[q]);
          ASSERT_EQ(bgot.boxes[rank[q]], vwant.boxes[q]);
          ASSERT_EQ(by[rank[q]], want_value[q]);
        }
        for (std::size_t i = 0; i < lbl.size(); ++i) ASSERT_EQ(bgot.labels[i], rank[vwant.labels[i]]);
        // The runs listed part by part in that numbering: the same pixels, counts, boxes, values.
        const std::vector<int32_t> id = numbers_by_value(vr, 3);
        const PartRuns pr = runs_by_part(vr, &id);
        ASSERT_EQ(pr.n, vwant.n);
        for (int32_t q = 1; q <= pr.n; ++q) ASSERT_EQ(pr.counts[q], bgot.counts[q]);
        Labels listed(h, w, 1, 0);
        for (int32_t q = 1; q <= pr.n; ++q) {
          ASSERT_EQ(pr.boxes[q], bgot.boxes[q]);
          ASSERT_EQ(pr.value[q], by[q]);
          for (std::size_t j = pr.start[q]; j < pr.start[q + 1]; ++j) {
            if (j > pr.start[q]) {  // raster order within a part
              ASSERT_TRUE(pr.runs[j - 1].y < pr.runs[j].y ||
                          (pr.runs[j - 1].y == pr.runs[j].y && pr.runs[j - 1].x1 < pr.runs[j].x0));
            }
            std::fill(listed.row(pr.runs[j].y) + pr.runs[j].x0, listed.row(pr.runs[j].y) + pr.runs[j].x1, q);
          }
        }
        EXPECT_EQ(listed, bgot.labels);
        // Within a mask: the parts of the labels with the pixels outside it made background.
        const Mask within = rasterfix::random_mask(rng, h, w, 0.7);
        Labels cut = lbl;
        for (std::size_t i = 0; i < cut.size(); ++i)
          if (!within[i]) cut[i] = -1;
        std::vector<int32_t> cut_value;
        const Components cwant = flood_values(cut, 3, conn, cut_value);
        const PartRuns cr = runs_by_part(value_runs(lbl, 3, conn, &within));
        ASSERT_EQ(cr.n, cwant.n);
        Labels cpainted(h, w, 1, 0);
        for (int32_t q = 1; q <= cr.n; ++q) {
          ASSERT_EQ(cr.value[q], cut_value[q]);
          ASSERT_EQ(cr.boxes[q], cwant.boxes[q]);
          for (std::size_t j = cr.start[q]; j < cr.start[q + 1]; ++j)
            std::fill(cpainted.row(cr.runs[j].y) + cr.runs[j].x0, cpainted.row(cr.runs[j].y) + cr.runs[j].x1, q);
        }
        EXPECT_EQ(cpainted, cwant.labels);
      }
}

TEST(Labeling, PartMaskIsThePaintedPartCutOutAtTheBox) {
  // Every part's mask, at its own box, its box grown by one inside the picture (as a caller
  // takes a ring around it) and a box cutting through it, equals the painted label image
  // compared with the part's number over that box.
  Random rng(7);
  const std::pair<int, int> shapes[] = {{1, 1}, {1, 37}, {29, 1}, {23, 31}, {64, 50}};
  for (auto [h, w] : shapes)
    for (double p : {0.2, 0.7})
      for (int conn : {4, 8}) {
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p << " conn=" << conn);
        Labels lbl(h, w, 1, 0);
        for (int32_t& v : lbl) v = rng.uniform() < p ? 0 : static_cast<int32_t>(rng.uniform() * 4);
        std::vector<int32_t> value;
        const Components want = label_values(lbl, 3, value, conn);
        const PartRuns pr = runs_by_part(value_runs(lbl, 3, conn));
        ASSERT_EQ(pr.n, want.n);
        for (int32_t q = 1; q <= pr.n; ++q) {
          const Box& own = want.boxes[q];
          const Box boxes[] = {
              own,
              Box{std::max(own.y0 - 1, 0), std::max(own.x0 - 1, 0), std::min(own.y1 + 1, h),
                  std::min(own.x1 + 1, w)},
              Box{own.y0 + own.height() / 2, own.x0 + own.width() / 2, own.y1, own.x1},
          };
          for (const Box& b : boxes) {
            const Mask got = part_mask(pr, q, b);
            ASSERT_EQ(got.height(), b.height());
            ASSERT_EQ(got.width(), b.width());
            for (int y = 0; y < b.height(); ++y)
              for (int x = 0; x < b.width(); ++x)
                ASSERT_EQ(got(y, x), want.labels(b.y0 + y, b.x0 + x) == q ? 1 : 0)
                    << "part " << q << " at " << b.y0 + y << "," << b.x0 + x;
          }
        }
        EXPECT_TRUE(pr.n == 0 || part_mask(pr, 1, Box{}).empty());
      }
}
