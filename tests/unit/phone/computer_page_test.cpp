// The computer-side phone page built from status records: which parts show in which state, in
// which order, and what is escaped.
#include <gtest/gtest.h>

#include <string>

#include "nimbal_common/phone/computer_page.hpp"

namespace {

using core::Json;
using nimbal_common::phone::detail::computer_page_for;
using nimbal_common::phone::detail::esc;

// Holds just the four keys shown, with no url, pin, qr or backup, so the off page is built from a
// record that lacks the connection details.
Json off_status(const std::string& error) {
  return Json{{"on", false}, {"error", error}, {"device", nullptr}, {"pending", nullptr}};
}

// backup is an array of objects with name and qr, and may be empty. It is taken by value and moved
// into the record.
Json on_status(Json backup) {
  return Json{{"on", true},
              {"error", ""},
              {"device", nullptr},
              {"pending", nullptr},
              {"url", "http://nimbalvector-abc123.local:8770"},
              {"pin", "042917"},
              {"named", true},
              {"qr", "<svg id=main-qr></svg>"},
              {"backup", std::move(backup)}};
}

// A missing part is reported here but does not stop the test. The returned npos is the largest
// size_t, so a later EXPECT_LT with it on the left fails too, while one with it on the right still
// passes.
std::size_t at(const std::string& page, const std::string& part) {
  const std::size_t p = page.find(part);
  EXPECT_NE(p, std::string::npos) << part;
  return p;
}

// The hidden field k holds the token already escaped, so this matches only pages built with the
// token "tok&en".
std::string form(const std::string& act, const std::string& label, bool primary = false) {
  return "<form method=post action=\"/demo-act\"><input type=hidden name=k value=\"tok&amp;en\">"
         "<input type=hidden name=act value=\"" + act + "\"><button" +
         (primary ? " class=p" : "") + ">" + label + "</button></form>";
}

TEST(ComputerPage, EscapesOnlyAmpersandLessThanAndQuote) {
  // The ampersands that escaping adds must not be escaped again: "<" gives "&lt;", not "&amp;lt;".
  // The ">" and the single quote stay as they are.
  EXPECT_EQ(esc("<a&\"b>'"), "&lt;a&amp;&quot;b>'");
  // Text that already looks escaped is escaped once more, so each value may pass through esc only
  // once.
  EXPECT_EQ(esc("&lt;"), "&amp;lt;");
}

TEST(ComputerPage, OffShowsTheErrorAndTheSwitchOnly) {
  const std::string page = computer_page_for(off_status("Komputer <tidak> tersambung"), "nimbal&Vector", "tok&en");
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(page.rfind("<!doctype html><html lang=\"id\"><meta charset=\"utf-8\">", 0), 0u);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"3\">"), std::string::npos);
  EXPECT_NE(page.find("<title>nimbal&amp;Vector \u00b7 HP</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>nimbal&amp;Vector \u00b7 Kendalikan dari HP</h1>"), std::string::npos);
  // One unbroken string up to </main> proves the order and also that nothing else stands between
  // these parts.
  EXPECT_NE(page.find("<p>HP belum bisa terhubung.</p><p class=bad>Komputer &lt;tidak> tersambung</p>" +
                      form("on", "Izinkan HP terhubung", true) +
                      "<p>Belum ada HP yang terhubung.</p>\n<p><a href=\"/?k=tok&amp;en\">Buka aplikasinya</a></p></main>"),
            std::string::npos);
  for (const char* never : {"PIN", "<div class=qr>", "Matikan akses HP", "<details", "class=ask", "<script"})
    EXPECT_EQ(page.find(never), std::string::npos) << never;
  // Without an error the paragraph is there, empty.
  EXPECT_NE(computer_page_for(off_status(""), "P", "tok&en").find("<p class=bad></p>"), std::string::npos);
}

TEST(ComputerPage, OnShowsAddressPinAndCodesWithTheBackupsFolded) {
  const std::string plain = computer_page_for(on_status(Json::array()), "P", "tok&en");
  // The svg is expected unescaped, unlike names and labels. The off button has no class=p, while
  // the on button has it.
  EXPECT_NE(plain.find("<p>Di browser HP (WiFi yang sama) ketik:</p><p class=big>http://nimbalvector-abc123.local:8770"
                       "</p><p>lalu PIN:</p><p class=big>042917</p><p>Atau scan:</p><div class=qr><svg id=main-qr></svg></div>"
                       "<p>Belum ada HP yang terhubung.</p>" + form("off", "Matikan akses HP") + "\n"),
            std::string::npos);
  EXPECT_EQ(plain.find("<details"), std::string::npos);
  EXPECT_EQ(plain.find("HP belum bisa terhubung."), std::string::npos);

  // The first name needs escaping but its svg goes in as it is. The second entry has an empty qr
  // and still gets its section, with an empty box.
  const std::string folded = computer_page_for(
      on_status(Json::array({Json{{"name", "Wi-Fi <wlan0>"}, {"qr", "<svg id=b1/>"}},
                             Json{{"name", "eth0"}, {"qr", ""}}})),
      "P", "tok&en");
  EXPECT_NE(folded.find("</div><details><summary>Nama tidak bisa dibuka di HP? Pakai kode cadangan</summary>"
                        "<p>Beberapa HP Android belum mengenal nama <b>.local</b>.</p>"
                        "<section><h2>Wi-Fi &lt;wlan0></h2><div class=qr><svg id=b1/></div></section>"
                        "<section><h2>eth0</h2><div class=qr></div></section></details>"),
            std::string::npos);
}

TEST(ComputerPage, AWaitingPhoneComesFirstAndThePairedOneAfterTheConnection) {
  // Both a waiting and a paired phone are set, so every block whose order matters is on the page
  // at once.
  Json st = on_status(Json::array());
  st["pending"] = Json{{"label", "<a&\"b>"}, {"at", 1}};
  st["device"] = Json{{"label", "Android · Chrome"}, {"since", 1}};
  const std::string page = computer_page_for(st, "P", "tok&en");
  // Reject comes before accept, and only accept is the primary button.
  const std::size_t ask = at(page, "<section class=ask><h2>HP lain minta terhubung: &lt;a&amp;&quot;b></h2>"
                                   "<p>Terima: HP ini menggantikan HP yang terhubung sekarang.</p><div class=row>" +
                                       form("reject", "Tolak") + form("accept", "Terima", true) +
                                       "</div></section>");
  const std::size_t connect = at(page, "<p>Di browser HP");
  const std::size_t paired = at(page, "<p>HP terhubung: <b>Android · Chrome</b></p>" + form("forget", "Putuskan HP ini"));
  const std::size_t off = at(page, form("off", "Matikan akses HP"));
  // Together the four comparisons fix one chain: heading, request, connection details, paired
  // phone, off button.
  EXPECT_LT(at(page, "<h1>"), ask);
  EXPECT_LT(ask, connect);
  EXPECT_LT(connect, paired);
  EXPECT_LT(paired, off);
  EXPECT_EQ(page.find("Belum ada HP"), std::string::npos);
}

}  // namespace
