// The streamed SHA-256 of the system's crypto provider.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace velorum::platform {
namespace {

// Checks incremental hashing against well-known SHA-256 digests, turned into lowercase hex with
// the high nibble of each byte first. One hasher runs through the cases in turn, so each finish
// must leave it ready for a new message.
std::string hex(const Sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) (out += kDigits[b >> 4]) += kDigits[b & 0x0F];
  return out;
}

TEST(Sha256, KnownDigestsInPiecesAndAStartOverAfterEachFinish) {
  Sha256 hash;
  auto empty = hash.finish();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(hex(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  hash.update("a");
  hash.update(std::string_view("bc"));
  auto abc = hash.finish();
  ASSERT_TRUE(abc) << abc.error();
  EXPECT_EQ(hex(*abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string million(1000000, 'a');
  hash.update(std::as_bytes(std::span(million.data(), million.size())));
  auto many = hash.finish();
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(hex(*many), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  // The move follows a finish, so the new object starts with nothing pending; "abc" must give the
  // digest the two pieces gave.
  Sha256 moved = std::move(hash);
  moved.update("abc");
  EXPECT_EQ(hex(moved.finish().value()), hex(*abc));
}

}  // namespace
}  // namespace velorum::platform
