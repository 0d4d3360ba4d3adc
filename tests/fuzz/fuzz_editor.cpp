// The object editor's op and save bodies on a job of a small SVG document (the web API of
// web_world.hpp, with the real editor calls): every reply is a JSON map with "ok" and without
// NaN or infinity, and a refusal ("ok" false) leaves every file of the job's folder as it was.
// The first input byte picks the route (even: op, odd: save), the rest is the body.
#include <cstdint>
#include <map>
#include <string>

#include "vexel_svg/svg/svgwriter.hpp"
#include "web_world.hpp"

using namespace fuzzing::web;

namespace {

std::string job_id;
fs::path job_dir;

// Every file of the job's folder and its bytes.
std::map<std::string, std::string> files() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(job_dir))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  return out;
}

std::map<std::string, std::string> original;

void restore() {
  for (const auto& e : files())
    if (!original.count(e.first)) fs::remove(e.first);
  for (const auto& [p, bytes] : original) write(p, bytes);
}

void open_job(World& w) {
  using core::Point;
  using core::Segment;
  const std::vector<vexel_svg::SvgShape> shapes{
      {"#EBEEF2", {{Point{0, 0}, {Segment::line({40, 0}), Segment::line({40, 30}), Segment::line({0, 30}), Segment::line({0, 0})}}}},
      {"#232332",
       {{Point{5, 5}, {Segment::line({15, 5}), Segment::cubic({18, 8}, {18, 12}, {15, 15}), Segment::line({5, 5})}},
        {Point{20, 10}, {Segment::line({30, 10}), Segment::line({25, 20}), Segment::line({20, 10})}}}},
      {"#1A2B3C", {{Point{2, 28}, {Segment::line({38, 28})}}}, 1.5}};
  job_dir = w.root / "job";
  const fs::path svg = job_dir / "icon.svg";
  write(svg, vexel_svg::build_svg(shapes, 40, 30));
  const wa::WebJob job = w.app->open_svg(svg, std::string("icon.svg"));
  job_id = job.id;
  FUZZ_CHECK(!job_id.empty() && job.status == wa::JobStatus::done, "the job did not open");
  original = files();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::own_network();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world(open_job);
  (void)w;
  if (size == 0) return 0;
  const bool save = data[0] & 1;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string request = "POST /api/poles/" + job_id + (save ? "/save" : "/op") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(PORT) +
                              "\r\nOrigin: http://127.0.0.1:" + std::to_string(PORT) +
                              "\r\nX-Nimbal-Token: " + TOKEN + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string reply = exchange(request);
  FUZZ_CHECK(check_reply(reply, false) == 200, "an editor body was not answered 200: " + reply.substr(0, 300));
  core::Json j;
  try {
    j = core::loads(reply.substr(reply.find("\r\n\r\n") + 4));  // strict: no NaN, no infinity
  } catch (const std::exception& e) {
    fuzzing::fail("an editor reply that is not strict JSON: " + reply.substr(0, 500));
  }
  FUZZ_CHECK(j.is_object() && j.contains("ok") && j["ok"].is_boolean(), "an editor reply without ok: " + j.dump());
  if (!j["ok"].get<bool>()) {
    FUZZ_CHECK(files() == original, "a refused editor request changed files: " + j.dump());
  } else if (files() != original) {
    restore();  // the next input starts from the same job
  }
  return 0;
}
