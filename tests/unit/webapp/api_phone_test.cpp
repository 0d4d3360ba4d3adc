// The computer's phone controls outside any network namespace: the page, its forms and
// "/api/phone" with the actions that bind nothing ("off", "forget", "accept", "reject").
#include "api_fixture.hpp"
#include "nimbal_common/phone/pages.hpp"

namespace webapp_test {
namespace {

// The token may come as "k" in the address or in the header. The clock is moved to 5000 before the
// first request, so that a request counted as activity would show in the last check, where
// last_seen is still the 1000.0 it began with.
TEST_F(ApiTest, ThePhonePageChecksItsOwnToken) {
  App& app = start();
  clock_ = 5000.0;
  Reply page = call("GET", "/demo?k=" + app.token());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Content-Security-Policy"), nimbal_common::phone::PHONE_CSP);
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_NE(page.body.find("HP belum bisa terhubung."), std::string::npos);
  EXPECT_NE(page.body.find("Belum ada HP yang terhubung."), std::string::npos);
  EXPECT_NE(page.body.find("value=\"" + app.token() + "\""), std::string::npos);
  Reply head = call("HEAD", "/demo?k=" + app.token());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_EQ(call("GET", "/demo", "", {{"X-Nimbal-Token", app.token()}}).status, 200);
  // A missing, an empty and a wrong token get the 404 that an unknown path gets, not the 403 of
  // the "/api/" routes.
  for (const std::string target : {"/demo", "/demo?k=", "/demo?k=wrong"}) {
    Reply r = call("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, R"({"ok": false, "message": "Tidak ada."})");
  }
  // The token is right here, so the 400 can come from the Host check alone. call() leaves out its
  // own Host line because the first header given is "Host".
  EXPECT_EQ(call("GET", "/demo?k=" + app.token(), "", {{"Host", "evil:1"}}).status, 400);
  EXPECT_EQ(last_seen(), 1000.0);  // the page is no activity of the web page
}

// The token of a form is read from the POST body, which "/api/bye" ignores, and the redirect
// carries it on in the address of the page.
TEST_F(ApiTest, ThePhoneFormsRedirectBackWithExactlyTheirHeaders) {
  App& app = start();
  clock_ = 5000.0;
  const std::string tok = app.token();
  Reply r = call("POST", "/demo-act", "k=" + tok + "&act=forget");
  EXPECT_EQ(r.status, 303);
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers) names.push_back(k);
  // Comparing the whole list checks the order too, and that no Content-Type or policy header slips
  // into a reply without a body.
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Location", "Content-Length"}));
  EXPECT_EQ(r.header("Location"), "/demo?k=" + tok);
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_EQ(r.body, "");

  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // "act" and "k" stand before the padding, so both are in the body at either length. A form of n
  // bytes gets 4096 - n or 4097 - n letters; the longer one is handled as if it held no token,
  // hence 403 and not 413.
  const std::string form = "act=reject&k=" + tok + "&pad=";
  const std::vector<Case> cases = {
      {form + std::string(4096 - form.size(), 'x'), {}, 303},   // exactly 4096 bytes: read
      {form + std::string(4097 - form.size(), 'x'), {}, 403},   // one more: an empty form
      {"k=&act=off", {}, 403},
      {"act=off", {}, 403},
      {"k=" + tok + "&act=nothing", {}, 303},
      {"k=" + tok, {}, 303},
      {"k=" + tok + "&act=off", {{"X-Nimbal-Token", "wrong"}}, 403},  // the header wins
      {"k=wrong&act=off", {{"X-Nimbal-Token", tok}}, 303},
      {"k=" + tok, {{"Origin", "null"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    Reply x = call("POST", "/demo-act", c.body, c.headers);
    EXPECT_EQ(x.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(x.body, R"({"ok": false, "message": "Sesi tidak dikenal."})");
    }
  }
  // The token of the address is not the form's.
  EXPECT_EQ(call("POST", "/demo-act?k=" + tok, "act=off").status, 403);
  // Even the forms that were accepted with 303 leave last_seen where it began.
  EXPECT_EQ(last_seen(), 1000.0);
}

TEST_F(ApiTest, ThePhoneStatusAndActionsThatBindNothing) {
  App& app = start();
  const std::string off = R"({"ok": true, "on": false, "error": "", "device": null, "pending": null})";
  EXPECT_EQ(get("/api/phone").body, off);
  // None of these bodies changes anything: "act" is matched with its case and must be a string,
  // the three known actions find no phone to work on, and an array counts as no action.
  for (const std::string body : {"", R"({"act": "ON"})", R"({"act": 1})", R"({"act": "accept"})",
                                 R"({"act": "reject"})", R"({"act": "forget"})", "[1]"}) {
    EXPECT_EQ(post("/api/phone", body).body, off) << body;
  }
  // The wish is switched on first; without this, finding it off afterwards would prove nothing
  // about the action.
  app.change_settings([](Settings& s) { s.phone_wanted = true; });
  EXPECT_EQ(post("/api/phone", R"({"act": "off"})").body, off);
  // The saved file and the settings in memory are checked apart, since "off" has to change both.
  EXPECT_EQ(core::loads(read(wa::settings_file()))["phone"], false);
  EXPECT_FALSE(app.settings().phone_wanted);
  // The form's "off" is the same action.
  app.change_settings([](Settings& s) { s.phone_wanted = true; });
  EXPECT_EQ(call("POST", "/demo-act", "k=" + app.token() + "&act=off").status, 303);
  EXPECT_FALSE(app.settings().phone_wanted);
}

}  // namespace
}  // namespace webapp_test
