/*
 * Checks the base64 encoder and decoder against fixed texts and against each other, and lists
 * malformed inputs the decoder must refuse rather than repair.
 */
#include <gtest/gtest.h>

#include "achievements/base64.h"

namespace velorum::achievements {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\x01", 2), "AAE="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, AnythingElseIsNotBase64) {
  // In "Zh==" and "Zm9=" the bits left over before the padding are not zero; a lenient decoder
  // would read them like "Zg==" and "Zm8=".
  for (const char* text :
       {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "Zg==Zg==", "=Zg=", "Zh==", "Zm9=", " Zm9v"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

}  // namespace
}  // namespace velorum::achievements
