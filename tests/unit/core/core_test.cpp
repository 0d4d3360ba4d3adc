/*
 * Pins down the basic helpers of core: rounding and number text, error rendering and
 * classification, JSON reading and writing, seeded random choice and the grid container. Each test
 * builds its own values, so the tests can run in any order. Most JSON checks read a text and
 * compare what dumps writes back, which covers member order, repeated keys and number format in
 * one comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <new>

#include "core/errors.hpp"
#include "core/grid.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/random.hpp"

using namespace core;

TEST(Numbers, RoundHalfToEven) {
  // Only exact halves go to the even neighbour: 2.5 falls to 2 and 3.5 rises to 4, while 2.4999
  // simply goes to the nearer 2.
  const std::pair<double, double> cases[] = {
      {2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {-0.5, -0.0}};
  for (auto [in, out] : cases) EXPECT_EQ(rhe(in), out) << in;
}

TEST(Numbers, FlooredModuloAndDivision) {
  // The remainder takes the sign of the divisor: 7 over -3 floors to -3, leaving 7 - 9 = -2, where
  // the built-in % gives 1.
  EXPECT_EQ(pmod(-1LL, 5LL), 4);
  EXPECT_EQ(pmod(7LL, -3LL), -2);
  EXPECT_DOUBLE_EQ(pmod(-0.5, 2.0), 1.5);
  EXPECT_EQ(floordiv(-7LL, 2LL), -4);
  EXPECT_EQ(floordiv(7LL, 2LL), 3);
}

TEST(Numbers, CheckedCasts) {
  EXPECT_EQ(to_int(3.9), 3);
  EXPECT_EQ(to_int(-3.9), -3);
  EXPECT_THROW(to_int(std::numeric_limits<double>::quiet_NaN()), ValueError);
  EXPECT_THROW(to_int(1e300), OverflowError);
  // 3e9 would fit a 64-bit integer, so this holds the limit to the 32-bit int maximum of
  // 2147483647.
  EXPECT_THROW(to_int(3e9), OverflowError);
}

TEST(Numbers, FloatTextShortestRoundTrip) {
  // The digits are the fewest that read back as the same double. The pairs 0.0001 and 1e-05, and
  // 9999999999999998.0 and 1e16, sit on either side of the switches to exponent form.
  const std::pair<double, const char*> cases[] = {
      {6.0, "6.0"},        {1e-05, "1e-05"},   {100000.0, "100000.0"}, {1e16, "1e+16"},
      {0.1, "0.1"},        {-2.5, "-2.5"},     {0.0001, "0.0001"},     {1.5e-7, "1.5e-07"},
      {123456789.125, "123456789.125"},        {9999999999999998.0, "9999999999999998.0"},
      {0.0, "0.0"},        {1.0 / 3.0, "0.3333333333333333"}};
  for (auto [v, text] : cases) EXPECT_EQ(float_text(v), text);
}

TEST(Numbers, CoordinatesRoundToHundredths) {
  // 0.125 is exact in binary, so it is a true tie at 12.5 hundredths and goes to the even 12. A
  // small negative that rounds to zero must lose its minus sign, and whole values carry no decimal
  // point.
  const std::pair<double, const char*> cases[] = {
      {12.0, "12"}, {-0.5, "-0.5"}, {3.14159, "3.14"}, {-0.001, "0"}, {0.125, "0.12"},
      {0.135, "0.14"}, {1234.5678, "1234.57"}};
  for (auto [v, text] : cases) EXPECT_EQ(coord(v), text) << v;
}

TEST(Errors, RenderedWithTypeName) {
  EXPECT_EQ(render_error(ValueError("bad")), "ValueError: bad");
  EXPECT_EQ(render_error(RuntimeError("  spaced \n")), "RuntimeError: spaced");
  EXPECT_EQ(render_error(RuntimeError("")), "RuntimeError");
  // Only the prefix is compared because the standard library chooses the message text of
  // bad_alloc.
  EXPECT_EQ(render_error(std::bad_alloc()).rfind("MemoryError", 0), 0u);
  EXPECT_EQ(render_error(not_a_picture("/tmp/a b.png")),
            "UnidentifiedImageError: cannot identify image file '/tmp/a b.png'");
  EXPECT_EQ(render_error(file_not_found("x.png")),
            "FileNotFoundError: [Errno 2] No such file or directory: 'x.png'");
  EXPECT_EQ(quoted_text("it's"), "\"it's\"");
  namespace fs = std::filesystem;
  // The failed call fills ec with the system's own error, so the rendering is tested on a real
  // code rather than a made-up one.
  std::error_code ec;
  (void)fs::file_size("/nonexistent/x.png", ec);
  EXPECT_EQ(render_error(fs::filesystem_error("file_size", "/nonexistent/x.png", ec)),
            "FileNotFoundError: [Errno 2] No such file or directory: '/nonexistent/x.png'");
  EXPECT_EQ(render_error(fs::filesystem_error("rename", "a", "b", std::make_error_code(std::errc::permission_denied))),
            "PermissionError: [Errno 13] Permission denied: 'a' -> 'b'");
}

TEST(Errors, KindsSayWhatHappenedWhateverTheText) {
  EXPECT_EQ(error_kind(std::bad_alloc()), ErrorKind::out_of_memory);
  EXPECT_EQ(error_kind(not_a_picture("MemoryError.png")), ErrorKind::not_a_picture);
  EXPECT_EQ(error_kind(ValueError("MemoryError")), ErrorKind::other);
  // This carries the wording that not_a_picture produces, yet stays other: the kind must come from
  // the exception's type, not from matching its message.
  EXPECT_EQ(error_kind(OSError("cannot identify image file 'a.png'")), ErrorKind::other);
  EXPECT_EQ(error_kind(std::runtime_error("MemoryError")), ErrorKind::other);
  // Across a process the kind travels by name; a name it does not know is no kind of its own.
  for (ErrorKind k : {ErrorKind::other, ErrorKind::out_of_memory, ErrorKind::not_a_picture})
    EXPECT_EQ(kind_named(kind_name(k)), k) << kind_name(k);
  // This is a rendered type name, not a name given by kind_name, so it falls back to other instead
  // of failing.
  EXPECT_EQ(kind_named("MemoryError"), ErrorKind::other);
  EXPECT_EQ(kind_named(""), ErrorKind::other);
}

TEST(Json, StoredTextForm) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = 6.0;
  // The last four bytes encode U+1F600, which lies above U+FFFF and so is written as two escapes:
  // the offset 0xF600 splits into d83d and de00.
  j["s"] = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  j["l"] = Json::array({true, nullptr, 1e-05});
  EXPECT_EQ(dumps(j),
            "{\"b\": 1, \"a\": 6.0, \"s\": \"caf\\u00e9 \\ud83d\\ude00\", \"l\": [true, null, 1e-05]}");
  EXPECT_EQ(dumps(Json::parse("{\"x\":[1,2]}"), 1), "{\n \"x\": [\n  1,\n  2\n ]\n}");
  EXPECT_THROW(loads("{oops"), ValueError);
}

TEST(Json, ManyKeysKeepTheirOrderAndARepeatedKeyItsFirstPlace) {
  std::string text = "{";
  for (int i = 0; i < 80000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  // The repeated k5 takes the new value but keeps its sixth place, so the size is 80000 + 1 for z.
  // The same rule is checked in objects nested in z, including one inside an array.
  text += "\"k5\": \"last\", \"z\": {\"b\": 1, \"a\": [1, {\"b\": 2, \"b\": 3}], \"b\": 4}}";
  const Json j = loads(text);
  ASSERT_EQ(j.size(), 80001u);
  auto it = j.begin();
  EXPECT_EQ(it.key(), "k0");
  std::advance(it, 5);
  EXPECT_EQ(it.key(), "k5");
  EXPECT_EQ(it.value(), "last");
  EXPECT_EQ(dumps(j["z"]), "{\"b\": 4, \"a\": [1, {\"b\": 3}]}");
  EXPECT_EQ((--j.end()).key(), "z");
}

TEST(Json, NestingBeyondTheCapIsMalformed) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // Exactly the cap is accepted, and the innermost bracket at index cap - 1 shows that no level
  // was lost.
  EXPECT_EQ(dumps(loads(nested(core::MAX_JSON_DEPTH)))[core::MAX_JSON_DEPTH - 1], '[');
  for (int n : {core::MAX_JSON_DEPTH + 1, 300000})
    EXPECT_THROW(loads(nested(n)), ValueError) << n;
  // The enclosing object counts as a level too, so an array nest that is allowed alone is one too
  // deep here.
  EXPECT_THROW(loads("{\"a\": " + nested(core::MAX_JSON_DEPTH) + "}"), ValueError);
  for (const char* bad : {"", "[1,]", "{\"a\" 1}", "NaN", "[1] 2", "\"\xFF\""})
    EXPECT_THROW(loads(bad), ValueError) << bad;
}

// A cap is applied while the text is read: reading stops at the text past the cap (so a bad
// tail after it is never seen), or an array leaves out everything after its first texts; only
// texts directly in the capped member of the top object count.
TEST(Json, CapsOnTopMembersApplyWhileReading) {
  using Over = JsonCap::Over;
  // Where this is spliced in below, an object and an array are already open: MAX_JSON_DEPTH - 2
  // more levels reach the cap exactly and one more exceeds it.
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    // Holds the member's name, the number of texts allowed and what happens beyond it. With
    // keep_first and 2, the array 1, "a", null, "b", "c" ends after "b": values that are not texts
    // stay if they come before the cut. An object under keep_first is kept whole.
    JsonCap cap;
    std::string read;  // dumps of the value read; empty: malformed
  };
  // With stop, the text that crosses the cap is still part of the result. In the first case x, y
  // and z use up the 3, the number 5 is not counted, and w is read as the fourth before reading
  // ends ahead of the bad tail.
  const std::vector<Case> cases = {
      {R"({"a": 1, "paths": {"o0": "x", "o1": 5, "o2": "y", "o3": "z", "o4": "w", !!)",
       {"paths", 3, Over::stop},
       R"({"a": 1, "paths": {"o0": "x", "o1": 5, "o2": "y", "o3": "z", "o4": "w"}})"},
      {R"({"paths": ["a", {"b": "c"}, "d", "e", !!)", {"paths", 2, Over::stop},
       R"({"paths": ["a", {"b": "c"}, "d", "e"]})"},
      // exactly at the cap: read to the end, and a bad tail is malformed as ever
      {R"({"paths": {"o0": "x", "o1": "y"}, !!)", {"paths", 2, Over::stop}, ""},
      // a repeated key counts by its last value; texts inside entries and deeper keys do not
      {R"({"paths": {"o0": "x", "o0": 1, "o1": "y", "o2": "z"}, "b": 2})", {"paths", 2, Over::stop},
       R"({"paths": {"o0": 1, "o1": "y", "o2": "z"}, "b": 2})"},
      {R"({"paths": {"o0": ["x", "y", "z"]}, "q": {"paths": {"a": "1", "b": "2", "c": "3"}}})",
       {"paths", 1, Over::stop},
       R"({"paths": {"o0": ["x", "y", "z"]}, "q": {"paths": {"a": "1", "b": "2", "c": "3"}}})"},
      {R"(["a", "b", "c"])", {"paths", 1, Over::stop}, R"(["a", "b", "c"])"},
      // a repeated member is capped afresh
      {R"({"paths": {"a": "1", "b": "2"}, "paths": {"c": "3", "d": "4", "e": "5"}})",
       {"paths", 2, Over::stop}, R"({"paths": {"c": "3", "d": "4", "e": "5"}})"},
      {R"({"deleted": [1, "a", null, "b", "c", [1, {"k": "d"}], "e"], "z": 3})",
       {"deleted", 2, Over::keep_first}, R"({"deleted": [1, "a", null, "b"], "z": 3})"},
      {R"({"deleted": {"a": "1", "b": "2", "c": "3"}})", {"deleted", 1, Over::keep_first},
       R"({"deleted": {"a": "1", "b": "2", "c": "3"}})"},
      // what is left out is still read: its nesting and its syntax
      {R"({"deleted": ["a", )" + nested(MAX_JSON_DEPTH - 2) + "]}", {"deleted", 1, Over::keep_first},
       R"({"deleted": ["a"]})"},
      {R"({"deleted": ["a", )" + nested(MAX_JSON_DEPTH - 1) + "]}", {"deleted", 1, Over::keep_first},
       ""},
      {R"({"deleted": ["a", "b", [1,]]})", {"deleted", 1, Over::keep_first}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const JsonCap caps[] = {c.cap};
    if (c.read.empty()) {
      EXPECT_THROW(loads(c.text, caps), ValueError);
      continue;
    }
    EXPECT_EQ(dumps(loads(c.text, caps)), c.read);
  }
  // Under its cap a text reads as without caps, key order and repeated keys alike.
  std::string text = R"({"paths": {)";
  // The 1000 entries use only 700 distinct keys, o0 to o299 appearing twice. Counting entries
  // instead of keys would pass the cap of 700 and cut the text short.
  for (int i = 0; i < 1000; ++i) text += "\"o" + std::to_string(i % 700) + "\": \"M\", ";
  text += R"("x": 1}, "deleted": ["a", 2, "b"], "paths2": {}})";
  const JsonCap caps[] = {{"paths", 700, Over::stop}, {"deleted", 2, Over::keep_first}};
  EXPECT_EQ(dumps(loads(text, caps)), dumps(loads(text)));
}

TEST(Json, TruthOfValues) {
  for (const char* text : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(truthy(loads(text))) << text;
  // Strings and containers are judged by being empty, not by their content, so "0", "no", a single
  // space and [0] all count as true.
  for (const char* text : {"true", "1", "-1", "0.5", "\"0\"", "\"no\"", "\" \"", "[0]", "{\"a\": 0}"})
    EXPECT_TRUE(truthy(loads(text))) << text;
}

TEST(Random, SeededAndWeighted) {
  Random a(0), b(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.raw(), b.raw());
  Random r(0);
  // Weights 1 and 3 should give about 1000 and 3000 of the 4000 draws, so asking for more than
  // double leaves a wide margin. Entries of zero weight must not be drawn at all.
  std::vector<double> w = {0.0, 1.0, 0.0, 3.0};
  int counts[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4000; ++i) counts[r.weighted_choice(w)]++;
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[2], 0);
  EXPECT_GT(counts[3], counts[1] * 2);
  // With no positive weight there is nothing to choose, and -1 reports that instead of an index.
  EXPECT_EQ(r.weighted_choice({0.0, 0.0}), -1);
}

TEST(Grid, ValueSemantics) {
  Grid<int32_t> g(2, 3, 1, 7);
  // The copy has cells of its own: writing to h must leave g unchanged.
  Grid<int32_t> h = g;
  h(1, 2) = 9;
  EXPECT_EQ(g(1, 2), 7);
  EXPECT_FALSE(g == h);
  Grid<float> rgb(2, 2, 3);
  rgb(1, 1, 2) = 5.f;
  // Cells lie row by row with the channels of a pixel side by side: (1 * 2 + 1) * 3 + 2 = 11, the
  // last of 12 values.
  EXPECT_EQ(rgb[(1 * 2 + 1) * 3 + 2], 5.f);
}
