// The small pieces: picture types, tokens, query parsing, JSON bodies, one-use links, the
// application folders, the secret-file writer, the exclusive server and the port probe.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <set>

#include "core/errors.hpp"
#include "nimbal_common/appdirs/appdirs.hpp"
#include "nimbal_common/localserver/hooks_detail.hpp"
#include "nimbal_common/localserver/json_body.hpp"
#include "nimbal_common/localserver/links.hpp"
#include "nimbal_common/platform/secret_file.hpp"
#include "support.hpp"

namespace {

using namespace lstest;
namespace appdirs = nimbal_common::appdirs;
namespace platform = nimbal_common::platform;
using ls::detail::parse_json_object;

// The type comes from what follows the last dot of the last path component, with case ignored:
// "a.tar.png" is a PNG, while "dir.png/file" has no extension of its own. A leading dot does not
// start an extension, so ".png" falls back to application/octet-stream, as does the empty
// extension of "a.".
TEST(LocalServerUnits, ImageType) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/pic.PNG", "image/png"},       {"x.jpeg", "image/jpeg"},   {"x.JPG", "image/jpeg"},
      {"logo.svg", "image/svg+xml"},      {"s.tif", "image/tiff"},    {"s.tiff", "image/tiff"},
      {"w.webp", "image/webp"},           {"g.gif", "image/gif"},     {"b.bmp", "image/bmp"},
      {"notes.txt", "application/octet-stream"}, {"README", "application/octet-stream"},
      {".png", "application/octet-stream"},      {"a.", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"}, {"a.tar.png", "image/png"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(ls::image_type(path), type) << path;
}

// The allowed characters need no escaping in a URL, so a token can stand as it is in "/?k=". The
// set drops duplicates, so a size of 50 after 50 draws means that no token came twice.
TEST(LocalServerUnits, NewToken) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = ls::new_token();
    ASSERT_EQ(t.size(), 32u);
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    for (char c : t) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LocalServerUnits, ParseQuery) {
  using Q = ls::Query;
  const struct {
    std::string qs;
    // Decides the fate of names with an empty or missing value: without it "a=&b=2&c" keeps just
    // b, with it "a=&c" gives both names one empty string.
    bool keep_blank;
    Q want;
  } cases[] = {
      {"", false, {}},
      {"a=1&b=2&a=3", false, {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"a=&b=2&c", false, {{"b", {"2"}}}},
      {"a=&c", true, {{"a", {""}}, {"c", {""}}}},
      {"k=a+b%20c&&x=%41%zz%4", false, {{"k", {"a b c"}}, {"x", {"A%zz%4"}}}},
      {"n=%C3%A9&bad=%FF", false, {{"n", {"\xC3\xA9"}}, {"bad", {"\xEF\xBF\xBD"}}}},
      {"a=b=c", false, {{"a", {"b=c"}}}},
  };
  // In the fifth row "+" and "%20" both become spaces, the empty piece between "&&" is skipped,
  // and "%41" becomes "A", while the malformed "%zz" and "%4" stay as written. A byte that is not
  // valid UTF-8, as in "%FF", turns into U+FFFD, the bytes EF BF BD. Only the first "=" splits a
  // pair, so "a=b=c" gives a the value "b=c".
  for (const auto& c : cases) EXPECT_EQ(ls::parse_query(c.qs, c.keep_blank), c.want) << c.qs;
  EXPECT_EQ(ls::target_path("/a/b?x=1#f"), "/a/b");
  EXPECT_EQ(ls::target_query("/a/b?x=1#f"), "x=1");
  EXPECT_EQ(ls::target_query("/a"), "");
}

// Widens each character to two bytes by adding a zero byte, so "{" becomes 00 7B in big-endian
// order and 7B 00 in little-endian. This is right for ASCII input only.
std::string utf16(const std::string& ascii, bool big, bool bom) {
  std::string out;
  if (bom) out += big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char c : ascii) {
    // The zero is appended as a char; the string literal "\0" would count as empty and add
    // nothing.
    if (big) out += '\0', out += c;
    else out += c, out += '\0';
  }
  return out;
}

std::string utf32(const std::string& ascii, bool big) {
  std::string out;
  for (char c : ascii) out += big ? std::string(3, '\0') + c : c + std::string(3, '\0');
  return out;
}

// An object nested `levels` deep in all (the outer object counts as one level).
std::string nest(int levels) {
  // The object is one level, the innermost "[]" another, and the repeated brackets supply the
  // rest: 1 + 62 + 1 for nest(64). levels must be at least 2, since a negative count would turn
  // into a huge string size.
  return "{\"x\": " + std::string(levels - 2, '[') + "[]" + std::string(levels - 2, ']') + "}";
}

// Input that is malformed, too deep or not an object at the top gives an empty object rather than
// an exception. Comparing the dumped text also checks key order, which a comparison of values
// might miss. The nesting rows pin the limit from both sides: 64 levels pass, 65 do not.
TEST(LocalServerUnits, JsonBodies) {
  const struct {
    std::string bytes;
    std::string want;  // dumps of the result
  } cases[] = {
      {"{\"a\": [1, 2], \"b\": \"\\u00e9\"}", "{\"a\": [1, 2], \"b\": \"\\u00e9\"}"},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\": 3, \"b\": 2}"},  // last value, first place
      {"[1]", "{}"},
      {"null", "{}"},
      {"\"text\"", "{}"},
      {"{\"a\": NaN}", "{}"},
      {"{\"a\": Infinity}", "{}"},
      {"{\"a\": 1", "{}"},
      {"{\"a\": \"\xFF\"}", "{}"},
      {"\xEF\xBB\xBF{\"a\": 1}", "{\"a\": 1}"},
      {utf16("{\"a\": 1}", false, true), "{\"a\": 1}"},
      {utf16("{\"a\": 1}", true, true), "{\"a\": 1}"},
      {utf16("{\"a\": 1}", false, false), "{\"a\": 1}"},
      {utf16("{\"a\": 1}", true, false), "{\"a\": 1}"},
      {utf32("{\"a\": 1}", false), "{\"a\": 1}"},
      {utf32("{\"a\": 1}", true), "{\"a\": 1}"},
      {nest(65), "{}"},
      {nest(64), nest(64)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::dumps(parse_json_object(c.bytes)), c.want) << c.bytes.substr(0, 20);
  }
}

// The rows share one LinkState and depend on their order. The refusals at the top must not use the
// link up, as it still has to redeem at now + 10; that success is what makes the same link fail at
// now + 11. Times are passed in, so expiry is tested without waiting.
TEST(LocalServerUnits, OneUseLinks) {
  ls::Server::LinkState state;
  const double now = 1.8e9;
  const std::string link = ls::detail::make_open_link_at(TOKEN, "/?hp=1", now, "n1");
  EXPECT_EQ(link.find(TOKEN), std::string::npos);
  const struct {
    std::string token, link;
    double at;
    // nullopt means refused. The "//evil.example/" link is made with the right token and is still
    // refused, because a browser reads a target starting with two slashes as another host.
    std::optional<std::string> target;
  } cases[] = {
      {std::string(32, 'q'), link, now, std::nullopt},  // made with another session's token
      {TOKEN, link + "x", now, std::nullopt},           // tampered
      {TOKEN, link, now + ls::OPEN_LINK_TTL + 1, std::nullopt},  // expired
      {TOKEN, link, now - 60, std::nullopt},                     // from the future
      {TOKEN, ls::detail::make_open_link_at(TOKEN, "//evil.example/", now, "n2"), now, std::nullopt},
      {TOKEN, "garbage", now, std::nullopt},
      {TOKEN, link, now + 10, "/?hp=1"},
      {TOKEN, link, now + 11, std::nullopt},  // once only
  };
  for (const auto& c : cases)
    EXPECT_EQ(ls::detail::redeem_open_link(state, c.token, c.link, c.at), c.target) << c.link;
}

TEST(LocalServerUnits, AppDirs) {
  EnvGuard env;
  const struct {
    // nullopt unsets a variable while "" sets it to nothing, and the two differ: an empty APPDATA
    // gives the relative "nimbalSVG", an unset one falls through to the XDG or HOME folder. With
    // APPDATA alone, the inbox goes below the app folder, hence the doubled name in the second
    // row. Relative XDG values are ignored.
    std::optional<std::string> appdata, local, xdg_config, xdg_cache, home;
    std::string app, inbox;
  } cases[] = {
      {"/r", "/l", {}, {}, "/h", "/r/nimbalSVG", "/l/nimbalSVG/inbox"},
      {"/r", {}, {}, {}, "/h", "/r/nimbalSVG", "/r/nimbalSVG/nimbalSVG/inbox"},
      {"", "", {}, {}, "/h", "nimbalSVG", "nimbalSVG/inbox"},  // set but empty: relative
      {{}, {}, {}, {}, "/h", "/h/.config/nimbalSVG", "/h/.cache/nimbalSVG/inbox"},
      {{}, {}, "/xc", "/xk", "/h", "/xc/nimbalSVG", "/xk/nimbalSVG/inbox"},
      {{}, {}, "rel", "rel", "/h", "/h/.config/nimbalSVG", "/h/.cache/nimbalSVG/inbox"},
      {{}, "/l", {}, {}, "/h", "/h/.config/nimbalSVG", "/l/nimbalSVG/inbox"},
  };
  for (const auto& c : cases) {
    // Every row sets or unsets all five variables, so neither the previous row nor the environment
    // of the test run can influence the result.
    env.set("APPDATA", c.appdata);
    env.set("LOCALAPPDATA", c.local);
    env.set("XDG_CONFIG_HOME", c.xdg_config);
    env.set("XDG_CACHE_HOME", c.xdg_cache);
    env.set("HOME", c.home);
    EXPECT_EQ(appdirs::app_dir("nimbalSVG"), fs::path(c.app));
    EXPECT_EQ(appdirs::inbox_dir("nimbalSVG"), fs::path(c.inbox));
  }
  EXPECT_FALSE(fs::exists("/h"));  // nothing is created
}

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat yields mode 0, which matches none of the expected modes.
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(LocalServerUnits, SecretFile) {
  TempDir d;
  const fs::path dir = d.path() / "a" / "b";
  const fs::path f = dir / "webapp.json";
  const mode_t old = ::umask(0);  // a permissive umask must not leak into the modes
  // Neither "a" nor "b" exists yet, so the writer has to create both, and each must come out
  // private. The umask belongs to the whole process and is put back straight after the call.
  platform::write_secret_file(f, "first");
  ::umask(old);
  EXPECT_EQ(read_file(f), "first");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(d.path() / "a"), 0700u);

  // An existing, readable file and a loose folder are replaced by a private file in a private
  // folder; nothing else is left behind.
  fs::permissions(f, fs::perms::all);
  fs::permissions(dir, fs::perms::all);
  platform::write_secret_file(f, "second");
  EXPECT_EQ(read_file(f), "second");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A link planted at the target is replaced, its own target untouched.
  const fs::path victim = d.path() / "victim";
  std::ofstream(victim) << "keep";
  // create_symlink fails if the name is already taken, so the earlier file has to go first.
  fs::remove(f);
  fs::create_symlink(victim, f);
  platform::write_secret_file(f, "third");
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(f));
  EXPECT_EQ(read_file(f), "third");

  // A failure leaves the old file and no temporary one.
  const fs::path blocked = d.path() / "file-not-folder";
  std::ofstream(blocked) << "x";
  // The parent is a regular file, so no folder can be made there, whatever rights the test runs
  // with.
  EXPECT_THROW(platform::write_secret_file(blocked / "w.json", "x"), core::OSError);
}

TEST(LocalServerUnits, SecretFileOverAFolderFails) {
  TempDir d;
  fs::create_directories(d.path() / "w.json");
  EXPECT_THROW(platform::write_secret_file(d.path() / "w.json", "x"), core::OSError);
  // The one entry left is the folder itself, so the failed write leaves nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
}

// A socket with SO_REUSEADDR bound (not listening) to 127.0.0.1:port (0: any); its port goes
// to *bound. -1 when the bind fails.
int reuse_socket(int port, int* bound = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound) *bound = ntohs(a.sin_port);
  return fd;
}

// Linux lets two SO_REUSEADDR sockets bind the same port as long as neither listens, so the idle
// socket would expose a server that binds with that option. The app may be null here since no
// request is ever served.
TEST(LocalServerUnits, ExclusiveServerNeverSharesAPort) {
  int port = 0;
  int idle = reuse_socket(0, &port);
  ASSERT_GE(idle, 0);
  EXPECT_THROW(ls::make_exclusive_server("127.0.0.1", port, ls::handler_factory<TestHandler>(), nullptr),
               core::OSError);
  ::close(idle);
  RunningServer plain;
  EXPECT_THROW(ls::make_exclusive_server("127.0.0.1", plain.port(), ls::handler_factory<TestHandler>(),
                                         nullptr),
               core::OSError);
  // While an exclusive server holds a port, not even a reuse socket binds it.
  auto ex = ls::make_exclusive_server("127.0.0.1", 0, ls::handler_factory<TestHandler>(), nullptr);
  // On failure reuse_socket has closed its own descriptor, so there is nothing to clean up.
  EXPECT_EQ(reuse_socket(ex->port()), -1);
}

TEST(LocalServerUnits, PortAnswers) {
  RunningServer s;
  EXPECT_TRUE(ls::_port_answers(s.port()));
  int port = 0;
  int idle = reuse_socket(0, &port);  // bound, not listening: refused
  // The idle socket stays open during the probe, which keeps the port reserved while connections
  // to it are refused.
  EXPECT_FALSE(ls::_port_answers(port));
  ::close(idle);
  EXPECT_FALSE(ls::_port_answers(0));
}

TEST(LocalServerUnits, StartHooksDoNothingHere) {
  EnvGuard env;
  // EnvGuard restores the old value at the end, so later tests in the same process do not see this
  // one.
  env.set(ls::DETACHED, "1");
  EXPECT_FALSE(ls::_mac_app());
  EXPECT_FALSE(ls::mac_start("/nonexistent/webapp.json"));
  EXPECT_FALSE(ls::_detach_on_mac(true));
  EXPECT_FALSE(ls::_detach_on_mac(false));
}

}  // namespace
