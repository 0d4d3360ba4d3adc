/*
 * Reads one HTTP request and writes its reply on behalf of the route handlers derived from the
 * base class. The request's state lives in an Exchange, which must be attached before anything
 * else is called, since the accessors, body readers and replies all go through it. Guards and body
 * readers report refusal by their return value and leave the reply to the route. The flag read_
 * links reading to error replies: once a body has been read, error() no longer tries to drain it.
 */
#include "nimbal_common/localserver/handler.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/errors.hpp"
#include "nimbal_common/localserver/exchange.hpp"
#include "nimbal_common/localserver/json_body.hpp"
#include "nimbal_common/localserver/links.hpp"
#include "nimbal_common/localserver/server.hpp"

namespace nimbal_common::localserver {

// The handler only borrows ex, so the Exchange must outlive every call on it. Clearing read_ marks
// the body as still waiting.
void detail_attach(BaseHandler& h, detail::Exchange* ex) {
  h.ex_ = ex;
  h.read_ = false;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes are gathered as raw bytes and checked as UTF-8 only at the end, so "%C3%A9" becomes one
// character. A "%" without two hex digits after it stays as it is: "5%zz" is unchanged.
std::string unquote_plus(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return detail::utf8_replace(bytes);
}

}  // namespace

// For " -1_000 " the blanks are trimmed, the sign sets neg, the underscore is skipped and the
// result is -1000. A sign alone is refused.
std::optional<long long> detail::int_text(std::string_view s) {
  const char* blanks = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(blanks), e = s.find_last_not_of(blanks);
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view t = s.substr(b, e - b + 1);
  bool neg = false;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') neg = t[0] == '-', i = 1;
  if (i >= t.size()) return std::nullopt;
  long long v = 0;
  bool prev_digit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    // An underscore passes only between two digits. In "1__0" the first one is followed by another
    // underscore, so it falls through to the digit test and the text is refused.
    if (c == '_' && prev_digit && i + 1 < t.size() &&
        std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
      prev_digit = false;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Tested before the multiplication, so v never comes near the range of long long.
    if (v > 100'000'000'000'000LL) return std::nullopt;
    v = v * 10 + (c - '0');
    prev_digit = true;
  }
  return neg ? -v : v;
}

// Pairs are split before decoding, so "%26" or "%3D" inside a value does not split it. Only the
// first "=" separates: "a=b=c" gives a the value "b=c". For "a=1&&b" the empty piece is skipped,
// and b is kept, with an empty value, only under keep_blank.
Query parse_query(std::string_view qs, bool keep_blank) {
  Query q;
  size_t start = 0;
  while (start <= qs.size()) {
    size_t end = qs.find('&', start);
    if (end == std::string_view::npos) end = qs.size();
    std::string_view pair = qs.substr(start, end - start);
    // When no "&" is left, end is the size, so start moves past it and the loop ends.
    start = end + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair, value;
    if (eq == std::string_view::npos) {
      if (!keep_blank) continue;
    } else {
      name = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    if (value.empty() && !keep_blank) continue;
    q[unquote_plus(name)].push_back(unquote_plus(value));
  }
  return q;
}

std::string_view target_query(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

std::string_view target_path(std::string_view target) {
  // A missing mark gives npos, the largest value, so min picks the one present, and with neither
  // the whole target is kept. "/a?x=1#top" gives "/a".
  return target.substr(0, std::min(target.find('?'), target.find('#')));
}

// ---- settings and routes ----

std::vector<std::string> BaseHandler::hosts() const {
  const std::string p = std::to_string(server_port());
  return {"127.0.0.1:" + p, "localhost:" + p};
}

namespace {
void unsupported(BaseHandler& h, detail::Exchange* ex) {
  ex->write_all(detail::error_reply(501, "Unsupported method ('" + h.method() + "')",
                                    h.server_version(), h.method() == "HEAD"));
  ex->wrote = true;
}
}  // namespace

void BaseHandler::do_GET() { unsupported(*this, ex_); }
void BaseHandler::do_POST() { unsupported(*this, ex_); }
// Goes through the virtual do_GET, so a derived GET route serves HEAD as well. method() still says
// HEAD, which is what makes the reply functions drop the body.
void BaseHandler::do_HEAD() { do_GET(); }

// ---- the request ----

const std::string& BaseHandler::method() const { return ex_->method; }
const std::string& BaseHandler::path() const { return ex_->target; }
const Headers& BaseHandler::headers() const { return ex_->headers; }
const std::string& BaseHandler::client_address() const { return ex_->client_address; }
int BaseHandler::client_port() const { return ex_->client_port; }
int BaseHandler::server_port() const { return ex_->server->port(); }
ServedApp* BaseHandler::app() const { return ex_->server->app(); }
std::shared_ptr<Server> BaseHandler::server() const { return ex_->server; }

// A header sent with no value gives an empty string, not an absent one; callers that treat the two
// alike must test for both.
std::optional<std::string> BaseHandler::header(std::string_view name) const {
  for (const auto& [k, v] : ex_->headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// ---- replies ----

void BaseHandler::send(int code, std::string_view body, std::string_view ctype,
                        const Headers& extra) {
  std::string out = detail::status_head(code, server_version());
  out += "Content-Type: ";
  out += ctype;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
         "Referrer-Policy: no-referrer\r\n";
  for (const auto& [k, v] : extra) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (method() != "HEAD") out += body;
  // Set before writing, so a write that throws halfway still counts as a reply begun.
  ex_->wrote = true;
  ex_->write_all(out);
}

// No Content-Length is added here; unless the caller passes one, the closing connection marks the
// end of the body.
void BaseHandler::send_plain(int code, const Headers& headers, std::string_view body) {
  std::string out = detail::status_head(code, server_version());
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (method() != "HEAD") out += body;
  ex_->wrote = true;
  ex_->write_all(out);
}

void BaseHandler::json(const core::Json& data, int code) {
  send(code, core::dumps(data), "application/json; charset=utf-8");
}

void BaseHandler::error(int code, const std::string& message) {
  // Closing a socket with unread input can reset the connection and lose the reply, so the body is
  // taken in first. A 100000-byte body refused by read_body(65536) leaves read_ false and is
  // drained here, being under the default max_body(). A length that body_length refuses even at
  // that limit is left unread.
  if (method() == "POST" && !read_) {
    if (auto n = body_length(static_cast<long long>(max_body()))) {
      read_ = true;
      ex_->discard_body(*n);
    }
  }
  core::Json j = core::Json::object();
  j["ok"] = false;
  j["message"] = message;
  json(j, code);
}

void BaseHandler::page(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) core::throw_os_error(errno ? errno : ENOENT, file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) core::throw_os_error(EIO, file.string());
  send(200, ss.str(), "text/html; charset=utf-8", {{"Content-Security-Policy", PAGE_CSP}});
}

// ---- guards ----

bool BaseHandler::host_ok() const {
  // Only the request's value is lower-cased, so an override of hosts() must list its names in
  // lower case.
  const std::string host = lower(header("Host").value_or(""));
  for (const auto& h : hosts())
    if (host == h) return true;
  return false;
}

bool BaseHandler::origin_ok() const {
  const auto origin = header("Origin");
  if (!origin || origin->empty()) return true;
  for (const auto& h : hosts())
    if (*origin == "http://" + h) return true;
  return false;
}

bool BaseHandler::token_ok(const Query& query) const {
  std::string sent;
  // A non-empty header wins outright: if it is wrong, a correct "k" in the query is not tried.
  if (auto h = header("X-Nimbal-Token"); h && !h->empty()) {
    sent = *h;
  } else if (auto it = query.find("k"); it != query.end() && !it->second.empty()) {
    sent = it->second.front();
  }
  ServedApp* a = app();
  if (!a) return false;
  const std::string token = a->token();
  // The lengths are not secret (every token has 32 characters); the contents are compared
  // without an early exit.
  if (sent.size() != token.size() || token.empty()) return false;
  // The equal sizes checked above also matter here, because token.size() bytes are read from both
  // buffers.
  return sodium_memcmp(sent.data(), token.data(), token.size()) == 0;
}

bool BaseHandler::answer_instance_ping() {
  if (method() != "GET" || remote() || target_path(path()) != PING_PATH) return false;
  const auto challenge = header("X-Nimbal-Challenge");
  ServedApp* a = app();
  if (!challenge || challenge->empty() || challenge->size() > 64 || !a || a->token().empty())
    return false;
  // Unsigned, because isalnum is undefined for negative char values.
  for (unsigned char c : *challenge)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  send(200, R"({"ok": true})", "application/json; charset=utf-8",
       {{"X-Nimbal-Proof", instance_proof(a->token(), *challenge)}});
  return true;
}

// ---- bodies ----

std::optional<size_t> BaseHandler::body_length(long long limit) const {
  // A chunked body has no length we could hold against the limit: it is refused like a length
  // that is not a number, so nothing past a limit is ever read.
  if (header("Transfer-Encoding")) return std::nullopt;
  const std::string text = header("Content-Length").value_or("");
  long long n = 0;
  if (!text.empty()) {
    auto parsed = detail::int_text(text);
    if (!parsed) return std::nullopt;
    n = *parsed;
  }
  // The test for negatives must come before the cast, which would turn -1 into a huge size.
  if (n < 0 || n > limit) return std::nullopt;
  return static_cast<size_t>(n);
}

std::optional<std::string> BaseHandler::read_body(long long limit) {
  auto n = body_length(limit);
  if (!n) return std::nullopt;
  read_ = true;
  return ex_->read_body(*n);
}

// The declared length is worked out again because read_body returns only the bytes. Both calls see
// the same headers and limit, so n is set whenever body is. With a Content-Length of 1000 and 600
// bytes received, this throws.
std::optional<std::string> BaseHandler::whole_body(long long limit) {
  const auto n = body_length(limit);
  auto body = read_body(limit);
  if (body && body->size() < *n) throw BodyCutShort();
  return body;
}

core::Json BaseHandler::json_body(long long limit, std::span<const core::JsonCap> caps) {
  auto body = read_body(limit);
  // A refused length gives the same empty object as an empty body; body_read() tells them apart,
  // staying false if nothing was read.
  if (!body || body->empty()) return core::Json::object();
  return detail::parse_json_object(*body, caps);
}

// ---- one-use browser links ----

bool BaseHandler::open_link_redirect(const Query& query) {
  auto it = query.find("o");
  ServedApp* a = app();
  if (it == query.end() || it->second.empty() || !a) return false;
  const std::string token = a->token();
  auto target = detail::redeem_open_link(server()->link_state(), token, it->second.front());
  if (!target) return false;
  // A target that already has a query gets "&": "/p?a=1" becomes "/p?a=1&k=" plus the token, while
  // "/p" gets "?k=". The 303 makes the browser fetch it with GET.
  std::string location = *target + (target->find('?') == std::string::npos ? "?" : "&") + "k=" + token;
  send(303, "", "text/plain; charset=utf-8", {{"Location", location}});
  return true;
}

}  // namespace nimbal_common::localserver
