/*
 * Pins down the text forms that the number helpers of the controls file accept and write. Tables
 * of inputs go through parse_number, parse_unsigned and three_decimals, with exact comparison of
 * the results. Parsing takes the whole text or gives nothing, and values beyond the float range
 * become infinity or zero instead of failing.
 */
#include "controls/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velorum::controls {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ParseNumber, AcceptsTheDecimalGrammarAndTheWords) {
  struct Case {
    const char* text;
    float value;
  } accepted[] = {
      {"0", 0.0f},
      {"1", 1.0f},
      {"0.5", 0.5f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"+1", 1.0f},
      {"-1", -1.0f},
      {"-.25", -0.25f},
      {"00.100", 0.1f},
      {"0.999", 0.999f},
      {"0.1", 0.1f},
      {"1e3", 1000.0f},
      {"1E3", 1000.0f},
      {"1e+3", 1000.0f},
      {"2.5e-1", 0.25f},
      {"1.e1", 10.0f},
      {".5E1", 5.0f},
      {"16777217", 16777216.0f},  // rounded to the nearest float
      {"0.99999999", 1.0f},       // likewise, so a deadzone test refuses it
      {"340282346638528859811704183484516925440", std::numeric_limits<float>::max()},
      {"inf", kInf},
      {"INF", kInf},
      {"+Infinity", kInf},
      {"-inf", -kInf},
      {"-iNfInItY", -kInf},
      {"1e39", kInf},
      {"1e99999999999999999999", kInf},
      {"-123456789e40", -kInf},
      {"1e-50", 0.0f},
      {"0.000000000000000000000000000000000000000000000000001", 0.0f},
      {"1e-99999999999999999999", 0.0f},
  };
  // The assertion stops the test before an empty result would be dereferenced.
  for (const auto& c : accepted) {
    const auto value = parse_number(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  // A plain comparison treats -0 and 0 as equal, so the sign is tested on its own: it must survive
  // underflow too.
  EXPECT_TRUE(std::signbit(*parse_number("-1e-50")));
  EXPECT_TRUE(std::signbit(*parse_number("-0")));
  // NaN never equals itself, so these words cannot stand in the table above.
  for (const char* nan : {"nan", "NaN", "+NAN", "-nan"}) {
    const auto value = parse_number(nan);
    ASSERT_TRUE(value) << nan;
    EXPECT_TRUE(std::isnan(*value)) << nan;
  }
}

TEST(ParseNumber, RefusesEverythingElse) {
  // Several of these, such as a leading space, 0x1p3 and nan(1), would be taken by strtof, so
  // parsing cannot simply be handed to it.
  for (const char* text : {"",     "+",      "-",     ".",   "+.",  "e5",           ".e1",   "1e",      "1e+",
                           "1e-",  "1.2.3",  " 1",    "1 ",  "\t1", "0x10",         "0x1p3", "1,5",     "1_000",
                           "1f",   "1d",     "--1",   "+-1", "++1", "1e1.5",        "1e+-1", "infinit", "infinityy",
                           "inf5", "nan(1)", "nan()", "in",  "e",   "\xef\xbc\x91", "0.5\n", "1e 1",    "١"}) {
    EXPECT_FALSE(parse_number(text)) << text;
  }
}

// The largest 32-bit value is accepted and one more is refused, not wrapped to 0. Leading zeros do
// not mean octal: +0012 is 12.
TEST(ParseUnsigned, OnePlusThenDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"1", 1},
      {"01", 1},
      {"+1", 1},
      {"+0012", 12},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.value) << c.text;
}

// Rounding follows the stored binary value, not the decimal literal. 0.0005f lies slightly above
// 0.0005 and goes up to 0.001, while 0.9995f lies slightly below 0.9995 and goes down to 0.999.
// Negative zero loses its sign.
TEST(ThreeDecimals, RoundsTheFloatsExactValue) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.25f, "0.250"}, {0.95f, "0.950"},          {0.1f, "0.100"},    {0.0f, "0.000"},    {-0.0f, "0.000"},
      {1.2f, "1.200"},  {30.0f / 255.0f, "0.118"}, {0.0005f, "0.001"}, {0.9995f, "0.999"},
  };
  for (const auto& c : cases) EXPECT_EQ(three_decimals(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace velorum::controls
