// The application's editor operations on its job list: opening an SVG as a job, saving edits.
#include <gtest/gtest.h>

#include <thread>

#include "../polish/fixture.hpp"
#include "fixture.hpp"
#include "core/errors.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/webapp/app.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/open_result.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"

namespace {

using namespace polish_test;
namespace wa = vexel_svg::webapp;
using core::Json;

class EditorJobs : public webapp_test::WebappTest {
 protected:
  void SetUp() override {
    WebappTest::SetUp();
    wa::AppConfig cfg;
    cfg.workers = 1;
    make_app(std::move(cfg));
    app_->change_settings([](wa::Settings& s) {
      s.preset = "icon";
      s.formats = {"jpg"};
    });
  }
  std::vector<std::string> order() {
    std::vector<std::string> ids;
    for (const auto& row : app_->snapshot()) ids.push_back(row["id"]);
    return ids;
  }
  fs::path at(const std::string& name) const { return root_ / name; }
  fs::path put(const std::string& name, const std::string& bytes) const {
    write(at(name), bytes);
    return at(name);
  }
  fs::path result(const std::string& name) {
    return put(name, document({SvgShape{"#abcdef", {rect(0, 0, 5, 5), rect(10, 10, 20, 20)}},
                               SvgShape{"#000000", {rect(30, 30, 40, 40)}}},
                              100, 100));
  }
};

TEST_F(EditorJobs, OneFileIsOneJobHoweverItIsSpelled) {
  put("pics/logo.png", "picture");
  const fs::path svg = result("pics/logo.svg");
  fs::create_directories(at("pics/sub"));
  const wa::WebJob first = app_->open_svg(svg, std::nullopt);
  EXPECT_EQ(first.name, "logo.svg");
  EXPECT_EQ(first.src, at("pics/logo.png").string());
  EXPECT_FALSE(first.nosrc);
  EXPECT_EQ(first.out, at("pics").string());
  EXPECT_EQ(first.dst, svg.string());
  EXPECT_EQ(first.status, wa::JobStatus::done);
  EXPECT_EQ(first.origin, wa::JobOrigin::open);
  EXPECT_EQ(first.formats, (std::vector<std::string>{"svg", "jpg"}));
  EXPECT_EQ(first.preset, "icon");
  EXPECT_EQ(first.added, 1000.0);
  EXPECT_EQ(first.paths, 2);
  EXPECT_EQ(first.colors, 2);
  EXPECT_GE(first.anchors, 8);
  // Its row in the job list, as the page sees it.
  EXPECT_EQ(core::dumps(app_->snapshot()[0]),
            "{\"id\": \"" + first.id +
                "\", \"name\": \"logo.svg\", \"preset\": \"icon\", \"status\": \"done\", "
                "\"seconds\": null, \"paths\": 2, \"anchors\": " + std::to_string(first.anchors) +
                ", \"colors\": 2, \"message\": \"\", \"formats\": [\"svg\", \"jpg\"], "
                "\"icons\": 0, \"chosen\": \"\", \"tips\": [], \"origin\": \"open\", "
                "\"nosrc\": false, \"elapsed\": null, \"file\": \"logo.svg\", \"folder\": \"" +
                at("pics").string() + "\"}");
  const wa::WebJob again = app_->open_svg(at("pics/sub/../logo.svg"), "x.svg");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(order(), std::vector<std::string>{first.id});
  // A display name wins unless empty.
  EXPECT_EQ(app_->open_svg(result("pics/named.svg"), "Mine.svg").name, "Mine.svg");
  EXPECT_EQ(app_->open_svg(result("pics/blank.svg"), "").name, "blank.svg");

  // Two opens at the same moment still make one job.
  const fs::path other = result("pics/other.svg");
  std::vector<std::string> ids(2);
  std::thread a([&] { ids[0] = app_->open_svg(other, std::nullopt).id; });
  std::thread b([&] { ids[1] = app_->open_svg(other, std::nullopt).id; });
  a.join();
  b.join();
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(order().size(), 4u);

  // A job of that file that is not done is no match.
  set_status(first.id, wa::JobStatus::running);
  EXPECT_NE(app_->open_svg(svg, std::nullopt).id, first.id);
}

TEST_F(EditorJobs, PhoneUploadAdoptsNoLocalPicture) {
  put("up/logo.png", "picture");
  const fs::path svg = result("up/logo.svg");
  const wa::WebJob job = app_->open_svg(svg, "logo.svg", false);
  EXPECT_TRUE(job.nosrc);
  EXPECT_EQ(job.src, svg.string());
  EXPECT_EQ(app_->snapshot()[0]["nosrc"], true);
}

TEST_F(EditorJobs, RefusedFilesLeaveTheListAlone) {
  try {
    app_->open_svg(put("e.svg", document({}, 10, 10)), std::nullopt);
    ADD_FAILURE();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), vexel_svg::polish::NOTHING_TO_POLISH);
  }
  EXPECT_THROW(app_->open_svg(at("gone.svg"), std::nullopt), core::FileNotFoundError);
  EXPECT_TRUE(order().empty());
}

TEST_F(EditorJobs, SavingUpdatesCountsOrAddsAFinishedCopy) {
  const fs::path svg = result("r.svg");
  const wa::WebJob job = app_->open_svg(svg, std::nullopt);
  const std::string id = job.id;
  EXPECT_EQ(this->job(id).paths, 2);

  // A replacement: the same job, new counts; no id in the reply.
  Json reply = app_->poles_save(job, Json{{"replace", true}, {"deleted", {"o1"}},
                                              {"stamp", vexel_svg::polish::stamp(svg)}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_FALSE(reply.contains("id"));
  EXPECT_EQ(core::dumps(reply["files"]), "[\"r.svg\", \"r.jpg\"]");
  EXPECT_EQ(this->job(id).paths, 2);  // the compound fill became two shapes, one deleted
  EXPECT_EQ(order().size(), 1u);

  // A copy: one more finished job at the end, with every setting of the job it came from.
  edit_job(id, [](wa::WebJob& j) {
    j.uploaded = true;
    j.seconds = 4.5;
    j.tips = {"Coba preset Ikon."};
  });
  const wa::WebJob from = this->job(id);
  reply = app_->poles_save(from, Json{{"name", "copy"}, {"deleted", {"o0"}}});
  ASSERT_EQ(reply["ok"], true);
  ASSERT_EQ(order().size(), 2u);
  EXPECT_EQ(reply["id"], order().back());
  const wa::WebJob copy = this->job(order().back());
  EXPECT_NE(copy.id, id);
  EXPECT_EQ(copy.origin, wa::JobOrigin::poles);
  EXPECT_EQ(copy.name, "copy.svg");
  EXPECT_EQ(copy.dst, at("copy.svg").string());
  EXPECT_FALSE(copy.uploaded);  // the copy's deletion never takes a picture with it
  EXPECT_EQ(copy.status, wa::JobStatus::done);
  EXPECT_EQ(copy.paths, 1);
  EXPECT_EQ(copy.colors, 1);
  EXPECT_EQ(copy.added, 1000.0);
  EXPECT_EQ(copy.src, from.src);
  EXPECT_EQ(copy.out, from.out);
  EXPECT_EQ(copy.preset, from.preset);
  EXPECT_EQ(copy.formats, from.formats);
  // No conversion made the copy: it has no conversion time and no advice of its own.
  EXPECT_FALSE(copy.seconds);
  EXPECT_TRUE(copy.tips.empty());
  EXPECT_EQ(copy.nosrc, from.nosrc);

  // A refusal changes nothing.
  reply = app_->poles_save(job, Json{{"name", "copy"}});
  EXPECT_EQ(reply["exists"], true);
  EXPECT_EQ(order().size(), 2u);
}

TEST_F(EditorJobs, ASaveUnderANameThatAConversionHoldsIsRefused) {
  // A conversion that is still running has its result's name reserved but not yet written;
  // a copy saved under that name would be replaced by the conversion's result when it ends.
  const fs::path svg = result("r.svg");
  const wa::WebJob job = app_->open_svg(svg, std::nullopt);
  wa::AppInternals::locked(*app_, [&](wa::AppInternals::Fields f) {
    f.reserved.insert(wa::dst_key(root_ / "Busy.svg"));
    wa::WebJob busy = job;  // a conversion still running
    busy.id = "0000000000bb";
    busy.status = wa::JobStatus::running;
    busy.dst = (root_ / "Busy.svg").string();
    f.jobs[busy.id] = busy;
  });
  for (const Json& overwrite : {Json(false), Json(true)}) {
    const Json reply =
        app_->poles_save(job, Json{{"name", "busy"}, {"overwrite", overwrite}});
    EXPECT_EQ(reply["ok"], false) << overwrite;
    EXPECT_TRUE(reply.value("exists", false)) << overwrite;
    EXPECT_EQ(reply.value("message", ""), "busy.svg sudah ada di folder itu.");
  }
  EXPECT_FALSE(fs::exists(at("busy.svg")));
  EXPECT_EQ(order().size(), 1u);
  // A free name is still saved.
  EXPECT_EQ(app_->poles_save(job, Json{{"name", "free"}})["ok"], true);
  // A name reserved by a finished file (an opened SVG keeps its name) asks first, then is replaced.
  put("Kept.svg", "old");
  wa::AppInternals::locked(*app_, [&](wa::AppInternals::Fields f) {
    f.reserved.insert(wa::dst_key(root_ / "Kept.svg"));
  });
  EXPECT_TRUE(app_->poles_save(job, Json{{"name", "Kept"}}).value("exists", false));
  EXPECT_EQ(app_->poles_save(job, Json{{"name", "Kept"}, {"overwrite", true}})["ok"], true);
  EXPECT_NE(read_bytes(at("Kept.svg")), "old");
}

TEST_F(EditorJobs, EditorCallsSpeakJson) {
  const fs::path svg = put("c.svg", document({SvgShape{"#808080", {rect(0, 0, 5, 5)}},
                                              SvgShape{"#8A8A8A", {rect(10, 10, 20, 20)}},
                                              SvgShape{"#808080", {rect(30, 30, 40, 40)}}},
                                             100, 100));
  const wa::EditorCalls& c = wa::editor();
  EXPECT_EQ(core::dumps(c.colours(svg)),
            "[{\"fill\": \"#808080\", \"paths\": 2}, {\"fill\": \"#8A8A8A\", \"paths\": 1}]");
  EXPECT_EQ(core::dumps(c.similar_map(svg, 6.0)), "{\"#8A8A8A\": \"#808080\"}");
  EXPECT_EQ(c.recolor(svg, Json{{"#8A8A8A", "#808080"}, {"#000000", 5}}), 1);
  EXPECT_EQ(c.recolor(svg, Json{{"#000000", 5}}), 0);
  EXPECT_EQ(core::dumps(c.colours(svg)), "[{\"fill\": \"#808080\", \"paths\": 3}]");
  EXPECT_EQ(c.open_svg(svg)["ok"], true);
}

TEST_F(EditorJobs, ReshapesInTheEditorPoolWhichTheAppCloses) {
  const wa::EditorCalls& c = wa::editor();
  // Twelve objects run in the editor's pool; entries that are no text are not objects.
  Json items = Json::object();
  for (int i = 0; i < 12; ++i)
    items["o" + std::to_string(i)] =
        vexel_svg::path_data({rect(10.0 * i, 0, 10.0 * i + 6, 6 + i % 3)});
  items["o99"] = 5;
  Json r = c.reshape_op("straight", 0, items, 200, 200, nullptr, Json::array());
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["unchanged"].size() + r["results"].size(), 12u);
  EXPECT_FALSE(vexel_svg::polish::detail::pool_pids().empty());
  r = c.reshape_op("merge", 2, Json{{"o0", items["o0"]}, {"o1", items["o1"]}}, 200, 200,
                   nullptr, nullptr);
  EXPECT_EQ(r["ok"], true);
  app_->close();
  EXPECT_TRUE(vexel_svg::polish::detail::pool_pids().empty());
}

}  // namespace
