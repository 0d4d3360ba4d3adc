/*
 * Builds the phone's small HTML pages and reads one cookie out of a request header. A body from
 * pin_body or wait_body goes into small_page, which puts the head, style and title around it. The
 * product name and the body are inserted as they stand, so callers pass them as ready HTML.
 * Nothing is kept between calls.
 */
#include "nimbal_common/phone/pages.hpp"

namespace nimbal_common::phone::detail {

namespace {

// Written into the page itself, because PHONE_CSP allows inline style and no other source.
constexpr const char* STYLE =
    "body{font:16px/1.5 system-ui,sans-serif;margin:0;background:#f4f5f7;color:#1d2329}"
    "main{max-width:380px;margin:12vh auto;padding:28px;background:#fff;border-radius:12px;"
    "box-shadow:0 1px 3px #0002}"
    "h1{font-size:20px;margin:0 0 6px}"
    "input{font:28px ui-monospace,monospace;letter-spacing:.3em;width:100%;"
    "box-sizing:border-box;padding:10px;border:1px solid #c8ccd2;border-radius:8px;"
    "text-align:center;margin:14px 0}"
    "button{width:100%;font:16px system-ui;padding:12px;border:0;border-radius:8px;"
    "background:#1d2329;color:#fff}"
    ".bad{color:#b3261e}"
    ".dim{color:#5b6570;font-size:14px}";

// Gives a view into the caller's text, valid only as long as that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string small_page(const std::string& product, std::string_view body, int refresh) {
  std::string out =
      "<!doctype html><html lang=id><meta charset=utf-8>\n"
      "<meta name=viewport content=\"width=device-width,initial-scale=1\">";
  if (refresh != 0) out += "<meta http-equiv=refresh content=" + std::to_string(refresh) + ">";
  out += "\n<title>" + product + "</title>\n<style>";
  out += STYLE;
  out += "</style>\n<main><h1>" + product + "</h1>";
  out += body;
  out += "</main></html>";
  return out;
}

// Escaping character by character keeps an inserted "&" from being escaped again: "a<b&c" becomes
// "a&lt;b&amp;c".
std::string pin_body(const std::string& note) {
  std::string esc;
  for (char c : note) {
    if (c == '&') esc += "&amp;";
    else if (c == '<') esc += "&lt;";
    else esc += c;
  }
  return "<p>Masukkan PIN yang tampil di komputer (tombol <b>HP</b> di kanan atas).</p>"
         "<form method=post action=\"/hp-pin\"><input name=pin inputmode=numeric "
         "autocomplete=one-time-code maxlength=6 autofocus required><button "
         "type=submit>Masuk</button></form><p class=bad>" +
         esc + "</p>";
}

std::string wait_body() {
  return "<p>Menunggu persetujuan di komputer.</p><p class=dim>Di komputer akan muncul \"HP "
         "lain minta terhubung\". Tekan <b>Terima</b> di sana. HP yang terhubung sebelumnya "
         "akan terputus.</p>";
}

// The first cookie of the name wins: b="x"; b=2 gives x for b. A malformed pair gives "" even
// after a match, and so does a missing or empty cookie, so callers cannot tell these apart.
std::string cookie_value(std::string_view header, std::string_view name) {
  for (unsigned char c : header)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return "";
  std::string found;
  bool have = false;
  while (!header.empty()) {
    // Pairs are split before quotes are looked at, so a="x;y" leaves an unclosed quote and the
    // whole header gives "".
    size_t semi = header.find(';');
    std::string_view part = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    if (part.empty()) continue;
    // Splits at the first "=", so a value may contain more of them.
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) return "";
    std::string_view key = trim(part.substr(0, eq)), value = trim(part.substr(eq + 1));
    if (key.empty()) return "";
    if (!value.empty() && value.front() == '"') {
      // The size check rejects a lone quote, which would otherwise count as both the opening and
      // the closing one.
      if (value.size() < 2 || value.back() != '"') return "";
      value = value.substr(1, value.size() - 2);
    }
    if (value.find('"') != std::string_view::npos) return "";
    if (key == name && !have) {
      found = std::string(value);
      have = true;
    }
  }
  return found;
}

}  // namespace nimbal_common::phone::detail
