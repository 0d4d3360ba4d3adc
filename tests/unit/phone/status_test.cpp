// The phone link's status read-out and its QR codes.
#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.hpp>
#include <fstream>
#include <regex>

#include "fixtures.hpp"
#include "nimbal_common/phone/detail.hpp"

using namespace phone_test;
namespace phone = nimbal_common::phone;

namespace {


// The dark modules of a code drawn by _qr, read back from its path data.
std::vector<std::vector<bool>> grid_of(const std::string& svg, int& side) {
  // The head by pattern, the path data by plain search: a pattern over the whole data recurses
  // once per character in the library's matcher, too deep for a long code.
  const std::string tail = "\"/></svg>";
  const std::size_t d_at = svg.find(" d=\"");
  // The size is compared first because the subtraction is unsigned and would wrap for a string
  // shorter than the tail.
  const bool ends = svg.size() >= tail.size() &&
                    svg.compare(svg.size() - tail.size(), tail.size(), tail) == 0;
  EXPECT_TRUE(d_at != std::string::npos && ends) << svg.substr(0, 200);
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
  // side keeps the caller's 0 here, so the caller's size check stops the test before it indexes
  // the empty grid.
  if (d_at == std::string::npos || !ends) return {};
  const std::string head = svg.substr(0, d_at + 4);
  std::smatch m;
  // The \1 references force width, height and both viewBox extents to be the same number, so the
  // code is square and one module is one millimetre.
  EXPECT_TRUE(std::regex_match(
      head, m,
      std::regex("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"(\\d+)mm\" "
                 "height=\"\\1mm\" viewBox=\"0 0 \\1 \\1\"><path id=\"qr-path\" "
                 "fill=\"#000000\" fill-opacity=\"1\" fill-rule=\"nonzero\" stroke=\"none\" "
                 "d=\"")))
      << head;
  side = std::stoi(m[1]);
  std::vector<std::vector<bool>> g(side, std::vector<bool>(side, false));
  const std::string d = svg.substr(d_at + 4, svg.size() - tail.size() - (d_at + 4));
  // A quote inside the data would mean another attribute or element hides between the head and the
  // tail.
  EXPECT_EQ(d.find('"'), std::string::npos);
  std::regex cell("M(\\d+) (\\d+)h1v1h-1z");
  // Each match is one unit square given as column, then row, while the grid is indexed row first:
  // "M7 4h1v1h-1z" sets g[4][7].
  for (auto it = std::sregex_iterator(d.begin(), d.end(), cell); it != std::sregex_iterator(); ++it)
    g[std::stoi((*it)[2])][std::stoi((*it)[1])] = true;
  return g;
}

}  // namespace

TEST(QrCode, LevelMSmallestVersionQuietZoneOfFour) {
  const std::string url = "http://nimbalvector-0a1b2c.local:8770/hp?pin=004217";
  int side = 0;
  auto g = grid_of(phone::_qr(url), side);
  using qrcodegen::QrCode;
  // The arguments allow versions 1 to 40 and let the library choose the mask (-1). The final false
  // keeps level M; otherwise the library raises the level whenever the chosen version has room.
  QrCode want = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(url.c_str()),
                                       QrCode::Ecc::MEDIUM, 1, 40, -1, false);
  // Four light modules on each side add 8. This text has 51 bytes, more than the 42 of version 3
  // at level M, so it takes version 4 with 33 modules and side is 41.
  ASSERT_EQ(side, want.getSize() + 8);
  // The same text at level M fits no smaller version.
  EXPECT_THROW(QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(url.c_str()),
                                      QrCode::Ecc::MEDIUM, 1, want.getVersion() - 1, -1, false),
               qrcodegen::data_too_long);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // For side 41 the code fills 4 to 36 on both axes; outside that range the module must be
      // light.
      bool in = x >= 4 && y >= 4 && x < side - 4 && y < side - 4;
      ASSERT_EQ(g[y][x], in && want.getModule(x - 4, y - 4)) << x << "," << y;
    }
  EXPECT_EQ(phone::_qr(std::string(8000, 'x')), "");  // too long for any version
}

TEST(Status, OffOnlyTheStateAndOnEverythingToConnect) {
  TempDir dir;
  World w;
  PhoneLink link("nimbalVector", dir.path / "phone.json", 8770, w.seams());
  // The dump is compared as text, so key order and the absence of url and pin count too.
  EXPECT_EQ(link.status().dump(), R"({"on":false,"error":"","device":null,"pending":null})");

  w.lan = {"10.77.0.1", "192.168.5.9"};
  w.now = 1'700'000'000.0;
  ASSERT_TRUE(link.start(w.factory()));
  // With no device stored yet, the right PIN pairs at once. Phone B's right PIN 100 s later leaves
  // Phone A in place and becomes a pending request.
  auto [k, a] = link.try_pin(link.pin(), "Phone A");
  w.now = 1'700'000'100.0;
  link.try_pin(link.pin(), "Phone B");
  w.now = 1'700'000'100.0 + 120.0;  // the request still stands at exactly 120 s
  core::Json s = link.status();
  std::vector<std::string> got;
  for (auto& [key, v] : s.items()) got.push_back(key);
  EXPECT_EQ(got, (std::vector<std::string>{"on", "error", "device", "pending", "url", "pin",
                                           "named", "qr", "backup"}));
  EXPECT_EQ(s["device"].dump(), R"({"label":"Phone A","since":1700000000})");
  EXPECT_EQ(s["pending"].dump(), R"({"label":"Phone B","at":1700000100})");
  EXPECT_EQ(s["url"], "http://" + phone::NAME() + ":8770");
  EXPECT_EQ(s["pin"], link.pin());
  EXPECT_EQ(s["named"], false);
  EXPECT_EQ(s["qr"], phone::_qr("http://" + phone::NAME() + ":8770/hp?pin=" + link.pin()));
  // One backup row for each local address, in the order of w.lan.
  ASSERT_EQ(s["backup"].size(), 2u);
  EXPECT_EQ(s["backup"][0]["name"], "Jaringan");  // no adapter name
  EXPECT_EQ(s["backup"][1]["qr"], phone::_qr("http://192.168.5.9:8770/hp?pin=" + link.pin()));
  EXPECT_EQ(s["backup"][1]["url"], "http://192.168.5.9:8770");  // what its caption shows

  // The first read past the limit drops the request instead of hiding it, so turning the clock
  // back to 120 s does not bring it back.
  w.now += 1.0;  // 121 s: lapsed, and gone for good
  EXPECT_TRUE(link.status()["pending"].is_null());
  w.now -= 1.0;
  EXPECT_TRUE(link.status()["pending"].is_null());

  // Stopping removes the connection details, but the paired device stays.
  link.stop();
  EXPECT_EQ(link.status().dump(),
            R"({"on":false,"error":"","device":{"label":"Phone A","since":1700000000},"pending":null})");
}

TEST(Status, PendingTimeIsCutAndAStoreWithoutSinceReadsZero) {
  TempDir dir;
  // The label has the wrong type and since is absent; the entry still counts as a paired device
  // and reads as "" and 0.
  std::ofstream(dir.path / "phone.json") << R"({"device": {"hash": "00", "label": 5}})";
  World w;
  // Rounding would give 1700000001, so the fraction shows that the time is cut.
  w.now = 1'700'000'000.99;
  PhoneLink link("nimbalVector", dir.path / "phone.json", 8770, w.seams());
  ASSERT_TRUE(link.start(w.factory()));
  // The stored device already holds the place, so this right PIN makes a pending request.
  link.try_pin(link.pin(), "B");
  core::Json s = link.status();
  EXPECT_EQ(s["device"].dump(), R"({"label":"","since":0})");
  EXPECT_EQ(s["pending"]["at"], 1700000000);
}
