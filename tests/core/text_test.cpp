/*
 * Checks the text helpers: repairing and lower-casing UTF-8, writing numbers without an exponent,
 * turning paths into text and back, and trimming or splitting on white space. Most tests run a
 * table of inputs and exact expected bytes, spelled as escapes so that invalid input can stand
 * beside valid text. Outside Windows the lower-case mapping is also compared with ICU, one code
 * point at a time.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <unicode/ustring.h>
#endif

namespace velorum::core {
namespace {

// One U+FFFD stands for each rejected piece, not for each damaged character: the cut-off C3 gives
// one, while the three bytes of an encoded surrogate give three. Literals such as "a\xFF" "b" are
// split because the hex escape would otherwise take the b as a further digit.
TEST(Text, SanitizeReplacesInvalidSequencesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // truncated two-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate: no valid prefix
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four-byte emoji kept
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong slash
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
}

TEST(Text, NumbersAreWrittenInTheirShortestPlainDecimalForm) {
  const std::pair<double, std::string_view> cases[] = {
      {100000, "100000"},
      {1, "1"},
      {0, "0"},
      {-2.25, "-2.25"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {600000, "600000"},
      {1e21, "1000000000000000000000"},
      {0.00001, "0.00001"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(plain_number_text(number), text) << text;
  // The largest and the smallest double still come out whole, with no exponent.
  EXPECT_EQ(plain_number_text(1.7976931348623157e308).size(), 309U);
  // The smallest double is where a general-purpose formatter would switch to an exponent.
  EXPECT_EQ(plain_number_text(5e-324).find('e'), std::string::npos);
}

// Each character is mapped without regard to its neighbours, so two capital sigmas both become the
// ordinary small sigma, with no special form at the end of a word. The result can be longer than
// the input, and invalid bytes come out as U+FFFD.
TEST(Text, LowerCaseIsFullUnicode) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\Games\\DATA", "c:\\games\\data"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                                          // Ä
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ becomes two code points
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},                                  // Σ per character
      {"\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC", "\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C"},  // ПУТЬ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                  // Deseret, outside the BMP
      {"x\xFF", "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(Text, PathTextRoundTripsUnicode) {
  const std::string name = "Spi\xC3\xA9l \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
  EXPECT_EQ(path_text(path_from_text(name)), name);
  EXPECT_EQ(strict_path_text(path_from_text(name)), name);
}

// A real U+FFFD is text; what the system holds that is not valid Unicode is not.
TEST(Text, StrictPathTextTellsARealReplacementCharacterFromBadText) {
  EXPECT_EQ(strict_path_text(path_from_text("a\xEF\xBF\xBD")), "a\xEF\xBF\xBD");
#ifdef _WIN32
  // An unpaired low surrogate: a Windows path can hold it, but UTF-8 has no encoding for it.
  const std::filesystem::path bad(std::wstring(L"a") + wchar_t(0xDC00));
#else
  const std::filesystem::path bad("a\xFF");
#endif
  EXPECT_EQ(path_text(bad), "a\xEF\xBF\xBD");
  EXPECT_EQ(strict_path_text(bad), std::nullopt);
}

#ifndef _WIN32
TEST(Text, TableMatchesIcuForEveryCodePoint) {
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters by themselves and have no valid UTF-8 form to compare.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    UChar in[2];
    int32_t len = 0;
    UBool err = false;
    U16_APPEND(in, len, 2, cp, err);
    ASSERT_FALSE(err);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t out_len = u_strToLower(out, 8, in, len, "", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    char expected[32];
    int32_t expected_len = 0;
    u_strToUTF8(expected, sizeof expected, &expected_len, out, out_len, &status);
    char utf8[8];
    int32_t utf8_len = 0;
    u_strToUTF8(utf8, sizeof utf8, &utf8_len, in, len, &status);
    // The explicit lengths matter for code point 0, which would otherwise end the string and be
    // compared as empty text.
    ASSERT_EQ(lower_case(std::string(utf8, utf8_len)), std::string(expected, expected_len)) << std::hex << cp;
  }
}
#endif

TEST(WhiteSpace, TrimAndSplitOnUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\r\n a b \u00a0\u3000"), "a b");
  EXPECT_EQ(trim_white_space("\u2028\u2029"), "");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // a zero-width space is not white space
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
  // The space and U+3000 after a=1 form a single break, so no empty piece appears between a=1 and
  // b=2.
  EXPECT_EQ(split_white_space("  a=1 \u3000b=2\u0085c  "), (std::vector<std::string_view>{"a=1", "b=2", "c"}));
  EXPECT_TRUE(split_white_space(" \u00a0 ").empty());
  EXPECT_TRUE(split_white_space("").empty());
}

}  // namespace
}  // namespace velorum::core
