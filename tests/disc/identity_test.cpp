/*
 * Checks how the pinned identity is read from two JSON documents, one describing the disc and one
 * the native ELF, and how digests are written as text. The error cases start from valid reference
 * documents, alter one or both, and pass the pair to parse_pinned_identity. Value changes go
 * through a JSON parser, while duplicate keys and trailing text are made directly in the string.
 * The digest tests fix the lower-case form that the pinned digests rely on, since digests are
 * compared as text.
 */
#include "disc/identity.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "platform/sha256.h"
#include "reference_disc.h"

namespace velorum::disc {
namespace {

using nlohmann::json;

TEST(PinnedIdentity, BuiltInDocumentsLoad) {
  auto pinned = load_pinned_identity();
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(pinned->system, (SystemJson{"/SCUS_900.00;1", "SCUS-90000", "2.00", "NTSC"}));
#ifdef VELORUM_DISC_REFERENCE_IDENTITY
  // Compared just in builds that define this macro; other builds check the system fields above and
  // that the documents load.
  EXPECT_EQ(*pinned, test::reference_identity());
#endif
}

// Reads the same documents a second time through nlohmann::json and compares the fields, so that a
// value taken from the wrong key shows up.
TEST(PinnedIdentity, ReadsTheReferenceDocuments) {
  auto doc = json::parse(test::reference_disc_document());
  auto native = json::parse(test::reference_native_document());
  auto pinned = test::reference_identity();
  EXPECT_EQ(pinned.disc.size_bytes, doc["disc"]["size_bytes"].get<std::uint64_t>());
  EXPECT_EQ(pinned.core.sha256, doc["files"]["/CORE.KZ7;1"]["sha256"].get<std::string>());
  // The ELF's size and digest come from the native document, while those of the disc and of
  // CORE.KZ7 come from the disc document.
  EXPECT_EQ(pinned.elf.size_bytes, native["native_elf_size"].get<std::uint64_t>());
  EXPECT_EQ(pinned.elf.sha256, native["native_elf_sha256"].get<std::string>());
  EXPECT_EQ(pinned.native.entry_address, native["entry_address"].get<std::uint32_t>());
  // A different count has to stop the test here, because the loop uses one index for both lists.
  ASSERT_EQ(pinned.native.records.size(), native["records"].size());
  for (std::size_t i = 0; i < pinned.native.records.size(); ++i) {
    const auto& r = pinned.native.records[i];
    const auto& j = native["records"][i];
    EXPECT_EQ(r.core_target_address, j["core_target_address"].get<std::uint32_t>());
    EXPECT_EQ(r.inflated_payload_offset, j["inflated_payload_offset"].get<std::uint32_t>());
    EXPECT_EQ(r.payload_sha256, j["payload_sha256"].get<std::string>());
    EXPECT_EQ(r.reference_program_header.file_offset,
              j["reference_program_header"]["file_offset"].get<std::uint32_t>());
    EXPECT_EQ(r.reference_program_header.alignment, j["reference_program_header"]["alignment"].get<std::uint32_t>());
  }
}

struct DocumentCase {
  const char* name;
  // Receives both documents, so a case can break either one or both.
  std::function<void(std::string& disc, std::string& native)> change;
  const char* expected;  // exact text, or the prefix when it ends in ": "
  friend void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }
};

// Parses, edits and writes the document again, so the input must be valid JSON. The result has new
// spacing and key order and cannot hold a key twice, which is why the duplicate cases use
// insert_after.
std::string edited(const std::string& text, const std::function<void(json&)>& edit) {
  auto j = json::parse(text);
  edit(j);
  return j.dump(2);
}

// Works on the raw text and inserts after the first match of the anchor. It returns void because
// ASSERT_NE needs that; a missing anchor ends this function and marks the test failed, but the
// calling test goes on.
void insert_after(std::string& text, std::string_view anchor, std::string_view addition) {
  auto at = text.find(anchor);
  ASSERT_NE(at, std::string::npos) << anchor;
  text.insert(at + anchor.size(), addition);
}

class DocumentErrors : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentErrors, GiveTheDocumentsError) {
  std::string disc = test::reference_disc_document();
  std::string native = test::reference_native_document();
  GetParam().change(disc, native);
  auto pinned = parse_pinned_identity(disc, native);
  std::string expected = GetParam().expected;
  // A case without an expected text is one where the documents must still load.
  if (expected.empty()) {
    EXPECT_TRUE(pinned) << pinned.error();
    return;
  }
  ASSERT_FALSE(pinned);
  // With a prefix, the test fixes which document is blamed and leaves the detail after it open.
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(pinned.error().starts_with(expected)) << pinned.error();
  } else {
    EXPECT_EQ(pinned.error(), expected);
  }
}

// Strictness depends on whether a key is read: a read field given twice fails, while a skipped key
// given twice passes. White space after the value is accepted, but a second value after it is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentErrors,
    ::testing::Values(
        DocumentCase{"core_key_in_other_case",
                     [](std::string& d, std::string&) {
                       // The path is matched with its exact case: the entry is still there with
                       // the same content, yet it counts as missing under a lower-case key.
                       d = edited(d, [](json& j) {
                         j["files"]["/core.kz7;1"] = j["files"]["/CORE.KZ7;1"];
                         j["files"].erase("/CORE.KZ7;1");
                       });
                     },
                     "usa-v2.00.json has no CORE.KZ7 entry"},
        DocumentCase{"negative_size_of_a_dropped_entry",
                     [](std::string& d, std::string&) {
                       // Sizes are checked for entries other than CORE.KZ7 too, so one negative
                       // size fails the whole document.
                       d = edited(d, [](json& j) { j["files"]["/SYSTEM.CNF;1"]["size_bytes"] = -1; });
                     },
                     "usa-v2.00.json: "},
        DocumentCase{
            "entry_address_above_32_bits",
            [](std::string&, std::string& n) { n = edited(n, [](json& j) { j["entry_address"] = 4294967296ull; }); },
            "usa-v2.00-native.json: "},
        DocumentCase{"both_broken_reports_the_disc_document",
                     [](std::string& d, std::string& n) {
                       // Neither text is valid JSON. The expected prefix names the disc document,
                       // which fixes the order in which errors are reported.
                       d = "{";
                       n = "[";
                     },
                     "usa-v2.00.json: "},
        DocumentCase{"text_after_the_value", [](std::string& d, std::string&) { d += " {}"; }, "usa-v2.00.json: "},
        DocumentCase{"white_space_after_the_value", [](std::string& d, std::string&) { d += " \n\t "; }, ""},
        DocumentCase{"read_field_given_twice",
                     [](std::string& d, std::string&) { insert_after(d, "\"system\": {", "\"serial\": \"X\","); },
                     "usa-v2.00.json: "},
        DocumentCase{"skipped_key_given_twice",
                     [](std::string&, std::string& n) { insert_after(n, "{", "\"payload_records_matched\": 1,"); }, ""},
        DocumentCase{
            "missing_video_mode",
            [](std::string& d, std::string&) { d = edited(d, [](json& j) { j["system"].erase("video_mode"); }); },
            "usa-v2.00.json: "},
        DocumentCase{"digest_not_a_text",
                     [](std::string& d, std::string&) { d = edited(d, [](json& j) { j["disc"]["sha256"] = 5; }); },
                     "usa-v2.00.json: "},
        DocumentCase{
            "fractional_size",
            [](std::string& d, std::string&) { d = edited(d, [](json& j) { j["disc"]["size_bytes"] = 1.5; }); },
            "usa-v2.00.json: "},
        DocumentCase{"record_without_program_header",
                     [](std::string&, std::string& n) {
                       n = edited(n, [](json& j) { j["records"][1].erase("reference_program_header"); });
                     },
                     "usa-v2.00-native.json: "},
        DocumentCase{"program_header_field_above_32_bits",
                     [](std::string&, std::string& n) {
                       // 1ull << 32 is 4294967296, one more than 32 bits can hold. It must be
                       // refused, since cutting it to 32 bits would silently give 0.
                       n = edited(n,
                                  [](json& j) { j["records"][0]["reference_program_header"]["flags"] = 1ull << 32; });
                     },
                     "usa-v2.00-native.json: "},
        DocumentCase{"unknown_keys_skipped",
                     [](std::string& d, std::string& n) {
                       // Unknown keys are ignored at the top level and inside a record, whatever
                       // their value; an array and a null stand for values that fit no read field.
                       d = edited(d, [](json& j) { j["extra"] = json::array({1, "x"}); });
                       n = edited(n, [](json& j) { j["records"][0]["note"] = nullptr; });
                     },
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestText, IsSixtyFourLowerCaseHexDigits) {
  // The last input needs its explicit length 2, because a view made from the bare literal would
  // end at the leading zero byte.
  for (std::string_view input : {std::string_view(), std::string_view("abc"), std::string_view("\0\xff", 2)}) {
    auto hex = core::sha256_hex(input).value();
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The checks in the loop would accept a wrong hash of the right shape; this one compares with a
  // fixed value.
  EXPECT_EQ(core::sha256_hex("").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Feeding "ab" and then "c" must give the digest of "abc", so the way input is split into pieces
  // has no effect.
  platform::Sha256 streamed;
  streamed.update(std::string_view("ab"));
  streamed.update(std::string_view("c"));
  EXPECT_EQ(digest_hex(streamed.finish().value()), core::sha256_hex("abc").value());
}

// The parser accepts an upper-case digest and keeps it as written, so the mismatch appears later,
// when it is compared with a computed lower-case one.
TEST(DigestText, UpperCasePinnedDigestNeverMatches) {
  auto disc = test::reference_disc_document();
  auto pinned = test::reference_identity();
  auto upper = pinned.core.sha256;
  // The inner cast is needed because std::toupper is undefined for negative values other than EOF,
  // which a plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto at = disc.find(pinned.core.sha256);
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same length, so the rest of the document stays as it was.
  disc.replace(at, upper.size(), upper);
  auto changed = parse_pinned_identity(disc, test::reference_native_document());
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->core.sha256, core::sha256_hex(test::read_text(test::reference_dir() / "CORE.KZ7")).value());
  // The untouched digest matches the same file, which leaves letter case as the cause of the
  // mismatch above.
  EXPECT_EQ(pinned.core.sha256, core::sha256_hex(test::read_text(test::reference_dir() / "CORE.KZ7")).value());
}

}  // namespace
}  // namespace velorum::disc
