// Decimal rounding of reported numbers, and strict UTF-8 text files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"

namespace {

// Rounding must look at the exact binary value. Scaling first would fail: 2.675 * 100 rounds up to
// exactly 267.5 in double, which hides that 2.675 is stored slightly below the tie.
TEST(RoundN, NearestDecimalOfTheExactDoubleTiesToEven) {
  struct Case {
    double v;
    int n;
    double want;
  };
  const Case cases[] = {
      {2.675, 2, 2.67},   // its double lies below the tie
      {0.125, 2, 0.12},   // an exact tie goes to the even digit
      {0.375, 2, 0.38},   {1.0051, 2, 1.01}, {-0.005, 2, -0.01}, {2.5, 0, 2.0},
      {3.5, 0, 4.0},      {0.05, 1, 0.1},    {0.15, 1, 0.1},     {0.25, 1, 0.2},
      {4.35, 1, 4.3},     {1e300, 2, 1e300}, {123456.789, 1, 123456.8},
  };
  for (const Case& c : cases) EXPECT_EQ(core::round_n(c.v, c.n), c.want) << c.v << " " << c.n;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(core::round_n(inf, 2), inf);
  EXPECT_TRUE(std::isnan(core::round_n(std::nan(""), 2)));
  // The result is negative zero, which compares equal to 0.0, so only the sign bit shows that the
  // sign was kept.
  EXPECT_TRUE(std::signbit(core::round_n(-0.001, 2)));
}

TEST(Utf8, DecoderMessages) {
  struct Case {
    std::string bytes;
    const char* want;  // "" for valid text
  };
  // The reported run starts at the lead byte and covers the continuation bytes accepted so far: E4
  // B8 followed by A gives positions 0-1. A run of one byte is named by its value, a longer one by
  // its range. Some literals are split before the A because a hex escape would otherwise take it
  // as another digit.
  const Case cases[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
      {"abc\xFF", "byte 0xff in position 3: invalid start byte"},
      {"\xC0\x80", "byte 0xc0 in position 0: invalid start byte"},
      {"\x80", "byte 0x80 in position 0: invalid start byte"},
      {"ab\xE4\xB8", "bytes in position 2-3: unexpected end of data"},
      {"\xE4", "byte 0xe4 in position 0: unexpected end of data"},
      {"\xE4" "A", "byte 0xe4 in position 0: invalid continuation byte"},
      {"\xE4\xB8" "A", "bytes in position 0-1: invalid continuation byte"},
      {"\xED\xA0\x80", "byte 0xed in position 0: invalid continuation byte"},  // surrogate
      {"\xF4\x90\x80\x80", "byte 0xf4 in position 0: invalid continuation byte"},
      {"\xF0\x90\x80" "A", "bytes in position 0-2: invalid continuation byte"},
      {"\xF0\x90\x80", "bytes in position 0-2: unexpected end of data"},
  };
  for (const Case& c : cases) {
    if (!*c.want) {
      EXPECT_NO_THROW(core::check_utf8(c.bytes));
      continue;
    }
    try {
      core::check_utf8(c.bytes);
      // Reached only if nothing was thrown; an exception of another type escapes the catch and
      // fails the test too.
      ADD_FAILURE() << c.want;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'utf-8' codec can't decode ") + c.want);
    }
  }
}

TEST(Utf8, FileErrors) {
  EXPECT_THROW(core::read_utf8_file("/nonexistent/x.svg"), core::FileNotFoundError);
  // A directory exists and can be opened for reading on Linux, so it needs an error distinct from
  // a missing file.
  EXPECT_THROW(core::read_utf8_file("/"), core::IsADirectoryError);
}

TEST(AsDouble, RequestValuesAsNumbers) {
  using core::Json;
  const double inf = std::numeric_limits<double>::infinity();
  // Surrounding whitespace is dropped, an underscore may stand between digits, and overflow gives
  // infinity. The largest 64-bit integer has no exact double; both sides round to 2^64.
  const std::pair<Json, double> good[] = {
      {Json(12), 12.0},         {Json(-2.5), -2.5},       {Json(true), 1.0},
      {Json(false), 0.0},       {Json("10"), 10.0},       {Json(" -1.5e2\n"), -150.0},
      {Json("1_000.2_5"), 1000.25}, {Json(".5"), 0.5},    {Json("5."), 5.0},
      {Json("+INF"), inf},      {Json("-Infinity"), -inf}, {Json("1e999"), inf},
      {Json(18446744073709551615ull), 18446744073709551615.0},
  };
  for (const auto& [v, want] : good) EXPECT_EQ(core::as_double(v), want) << v.dump();
  // Kept out of the table because NaN never equals itself.
  EXPECT_TRUE(std::isnan(core::as_double(Json("nan"))));
  // Near misses of the accepted forms: underscores doubled or at an edge, an exponent or point
  // without its digits, hexadecimal, and trailing text.
  for (const char* t : {"", " ", "1__0", "_1", "1_", "1e", "e5", ".", "0x10", "1,5", "nanx",
                        "--1", "1 2"}) {
    try {
      core::as_double(Json(t));
      ADD_FAILURE() << t;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "could not convert string to float: " + core::quoted_text(t));
    }
  }
  // Null, arrays and objects are the wrong type rather than bad text, so they raise TypeError,
  // with the kind given by its Python name.
  const std::pair<Json, const char*> wrong[] = {
      {Json(nullptr), "NoneType"}, {Json::array({1}), "list"}, {Json::object(), "dict"}};
  for (const auto& [v, kind] : wrong) {
    try {
      core::as_double(v);
      ADD_FAILURE() << v.dump();
    } catch (const core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("float() argument must be a string or a real number, not '") + kind +
                    "'");
    }
  }
}

}  // namespace
