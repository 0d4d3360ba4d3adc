// The computer-side phone page, built from fixed fragments around escaped values.
#include "nimbal_common/phone/computer_page.hpp"

namespace nimbal_common::phone {

namespace detail {

// One pass over the input, so the "&" of an entity just written is not escaped again: a<b gives
// a&lt;b. Calling it twice on a value would show entities to the reader. As "'" stays, an escaped
// value may stand in an attribute only between double quotes, as the markup below does.
std::string esc(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

namespace {

constexpr const char* STYLE =
    "body{font:15px system-ui,-apple-system,'Segoe UI',sans-serif;line-height:1.5;"
    "background:#f4f5f7;color:#1d2329;margin:0}"
    "main{max-width:560px;margin:40px auto;background:#fff;padding:28px;border-radius:12px;"
    "box-shadow:0 1px 4px rgba(0,0,0,.08)}"
    "h1{font-size:20px;margin:0 0 12px}h2{font-size:15px;margin:0 0 8px}"
    ".qr svg{display:block;width:240px;height:240px;margin:14px auto}"
    ".big{font:600 26px ui-monospace,Consolas,monospace;letter-spacing:.04em;margin:4px 0}"
    ".bad{color:#b3261e}"
    "section{border-top:1px solid #e3e5e8;margin-top:14px;padding-top:14px}"
    ".ask{border:2px solid #e0a100;border-radius:10px;padding:14px}"
    ".row{display:flex;gap:8px}form{display:inline}"
    "button{font:15px system-ui,-apple-system,'Segoe UI',sans-serif;padding:9px 14px;"
    "border-radius:8px;border:1px solid #c8ccd2;background:#fff;margin-top:8px;cursor:pointer}"
    "button.p{background:#1d2329;color:#fff;border-color:#1d2329}"
    "summary{cursor:pointer;color:#4a5560;margin-top:14px}";

// A value's ordinary text: a text as it is, anything else in its JSON form.
std::string text(const core::Json& v) {
  // Returning a string directly avoids the quotes of its JSON form. A field missing from the
  // status reaches this as null and so shows as "None".
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  return core::dumps(v);
}

// Accepts both a record with a "label" and a bare value, which is shown itself.
std::string label_of(const core::Json& rec) {
  return rec.is_object() && rec.contains("label") ? text(rec["label"]) : text(rec);
}

}  // namespace

std::string computer_page_for(const core::Json& st, const std::string& product,
                              const std::string& token) {
  const std::string k = esc(token);
  // Builds a form with one button, carrying the token and the action. The name and label go in
  // unescaped, so pass only literals here; k is already escaped.
  const auto act = [&](const char* name, const char* label, bool primary = false) {
    return std::string("<form method=post action=\"/demo-act\"><input type=hidden name=k value=\"") +
           k + "\"><input type=hidden name=act value=\"" + name + "\"><button" +
           (primary ? " class=p" : "") + ">" + label + "</button></form>";
  };
  // Gives null for a missing key, so the tests below treat a missing field and a null one alike.
  const auto at = [&](const char* key) { return st.contains(key) ? st[key] : core::Json(); };
  // Only a JSON true counts as on; a number or text counts as off.
  const bool on = at("on").is_boolean() && at("on").get<bool>();

  std::string rows;
  // Only null hides this section. An empty text, which PhoneLink::brief uses for no phone, would
  // count here as a waiting phone.
  if (!at("pending").is_null()) {
    rows += "<section class=ask><h2>HP lain minta terhubung: " + esc(label_of(at("pending"))) +
            "</h2><p>Terima: HP ini menggantikan HP yang terhubung sekarang.</p><div class=row>" +
            act("reject", "Tolak") + act("accept", "Terima", true) + "</div></section>";
  }
  if (on) {
    rows += "<p>Di browser HP (WiFi yang sama) ketik:</p><p class=big>" + esc(text(at("url"))) +
            "</p><p>lalu PIN:</p><p class=big>" + esc(text(at("pin"))) +
            "</p><p>Atau scan:</p><div class=qr>" + text(at("qr")) + "</div>";
    std::string backup;
    // An entry without a name or QR yields empty text here, not "None", because the default is an
    // empty string.
    if (at("backup").is_array())
      for (const auto& b : at("backup"))
        backup += "<section><h2>" + esc(text(b.value("name", core::Json("")))) +
                  "</h2><div class=qr>" + text(b.value("qr", core::Json(""))) + "</div></section>";
    // Without backup entries the whole fold-out is left out, so it never opens on nothing.
    if (!backup.empty())
      rows += "<details><summary>Nama tidak bisa dibuka di HP? Pakai kode cadangan</summary>"
              "<p>Beberapa HP Android belum mengenal nama <b>.local</b>.</p>" +
              backup + "</details>";
  } else {
    rows += "<p>HP belum bisa terhubung.</p><p class=bad>" + esc(text(at("error"))) + "</p>" +
            act("on", "Izinkan HP terhubung", true);
  }
  // Independent of the on state: a paired phone stays listed and can be forgotten while access is
  // off.
  if (!at("device").is_null())
    rows += "<p>HP terhubung: <b>" + esc(label_of(at("device"))) + "</b></p>" +
            act("forget", "Putuskan HP ini");
  else
    rows += "<p>Belum ada HP yang terhubung.</p>";
  if (on) rows += act("off", "Matikan akses HP");

  const std::string name = esc(product);
  // The token in the link is escaped for HTML but not percent-encoded, so it must hold only
  // characters that can stand in a query unchanged.
  return "<!doctype html><html lang=\"id\"><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<meta http-equiv=\"refresh\" content=\"3\"><title>" + name + " \u00b7 HP</title><style>" +
         STYLE + "</style><main><h1>" + name + " \u00b7 Kendalikan dari HP</h1>" + rows +
         "\n<p><a href=\"/?k=" + k + "\">Buka aplikasinya</a></p></main></html>";
}

}  // namespace detail

std::string computer_page(PhoneLink& link, const std::string& token) {
  return detail::computer_page_for(link.status(), link.product, token);
}

}  // namespace nimbal_common::phone
