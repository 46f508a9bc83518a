/*
 * Follows a compressed CORE file through its stages: inflate_core yields the payload,
 * split_core_records cuts it into segments by the pinned layout, and build_native_elf lays those
 * out as an ELF. Tests that need a broken CORE pass a stored variant to unpack_core, which covers
 * the whole path; tests that need a broken layout change a copy of the pinned identity instead.
 * Failures are mostly compared with their exact text, so rewording an error means changing the
 * expected text here too.
 */
#include "disc/elf.h"

#include <functional>

#include <gtest/gtest.h>

#include "reference_disc.h"

namespace velorum::disc {
namespace {

std::string reference_core() { return test::read_text(test::reference_dir() / "CORE.KZ7"); }

TEST(CoreRebuild, ReferenceCoreGivesTheReferenceElf) {
  auto pinned = test::reference_identity();
  auto elf = unpack_core(reference_core(), pinned.native);
  ASSERT_TRUE(elf) << elf.error().text();
  EXPECT_EQ(*elf, test::read_text(test::reference_dir() / "reference.elf"));
}

// The limit is inclusive: a payload of exactly kCoreInflatedLimit bytes inflates, while the
// too-large case below, at 8388609 bytes (8 * 1024 * 1024 + 1), is refused.
TEST(CoreRebuild, InflatesUpToTheLimit) {
  auto payload = inflate_core(test::read_text(test::core_variant("limit-size")));
  ASSERT_TRUE(payload) << payload.error().text();
  EXPECT_EQ(payload->size(), kCoreInflatedLimit);
}

struct CoreCase {
  const char* variant;
  const char* text;
  // GoogleTest finds this friend by argument-dependent lookup and prints the variant name for a
  // failing case instead of the raw bytes of the struct.
  friend void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.variant; }
};

class CoreErrors : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreErrors, GiveTheirText) {
  // The pinned layout stays unchanged here, so the fault comes from the CORE variant alone.
  auto elf = unpack_core(test::read_text(test::core_variant(GetParam().variant)), test::reference_identity().native);
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().text(), GetParam().text);
}

// The texts separate the stages: header, size limit, deflate stream, then layout. An excess of one
// byte is reported with both counts (101 against 100), while two-bytes-more and cut-short share a
// text because in both the stream does not end at the stated size. A wrong record count and a
// wrong entry address also share one text.
INSTANTIATE_TEST_SUITE_P(
    Variants, CoreErrors,
    ::testing::Values(
        CoreCase{"short-header", "CORE is truncated (header)"},
        CoreCase{"too-large", "CORE inflates to 8388609 bytes, above the limit"},
        CoreCase{"one-byte-more", "CORE deflate stream is invalid: inflated to 101 bytes, header says 100"},
        CoreCase{"two-bytes-more", "CORE deflate stream is invalid: stream does not end at the inflated size"},
        CoreCase{"cut-short", "CORE deflate stream is invalid: stream does not end at the inflated size"},
        CoreCase{"extra-byte", "CORE deflate stream is invalid: unused data after the stream"},
        CoreCase{"count-0", "CORE differs from the pinned layout: record count or entry address"},
        CoreCase{"count-17", "CORE differs from the pinned layout: record count or entry address"},
        CoreCase{"count-2", "CORE differs from the pinned layout: record count or entry address"},
        CoreCase{"wrong-entry", "CORE differs from the pinned layout: record count or entry address"},
        CoreCase{"changed-payload", "CORE differs from the pinned layout: record at 0x00200000"},
        CoreCase{"trailing-payload", "CORE differs from the pinned layout: unexpected trailing payload"},
        CoreCase{"ends-in-last-record", "CORE is truncated (payload)"}),
    [](const auto& info) { return test::case_name(info.param.variant); });

TEST(CoreRebuild, CorruptStreamNamesTheDecodersMessage) {
  // The length 9 is needed because the bytes contain zeros: without it the string would end after
  // its first three characters.
  std::string core("KZ\x04\x00\x00\x00\xff\xff\xff", 9);
  auto payload = inflate_core(core);
  ASSERT_FALSE(payload);
  // Just the prefix is compared, since the rest of the text is the decoder's own message.
  EXPECT_TRUE(payload.error().text().starts_with("CORE deflate stream is invalid: ")) << payload.error().text();
}

TEST(CoreRebuild, LayoutErrorWritesTheAddressInUpperCaseHex) {
  auto native = test::reference_identity().native;
  // The text expected below gives 0x00200000, so the reported address is not the changed pinned
  // value.
  native.records[0].core_target_address = 0x00ABCDEF;
  auto elf = unpack_core(reference_core(), native);
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().text(), "CORE differs from the pinned layout: record at 0x00200000");
  // Starts again from an unchanged identity; otherwise record 0 would still mismatch and hide the
  // change to record 1.
  native = test::reference_identity().native;
  native.records[1].inflated_payload_offset += 1;
  EXPECT_EQ(unpack_core(reference_core(), native).error().text(),
            "CORE differs from the pinned layout: record at 0x00100000");
}

struct ElfCase {
  const char* name;
  // Edits a fresh copy of the identity for each case. The size cases sit just outside a bound: 51
  // is one less than the 52-byte ELF header, and 52 + 32 * 3 - 1 = 147 is one byte too few for
  // that header plus three 32-byte program headers.
  std::function<void(NativeJson&)> change;
  const char* text;
  friend void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.name; }
};

class ElfErrors : public ::testing::TestWithParam<ElfCase> {};

// The segments come from the reference CORE; the change is made to the pinned headers.
TEST_P(ElfErrors, GiveTheirText) {
  auto native = test::reference_identity().native;
  auto payload = inflate_core(reference_core());
  ASSERT_TRUE(payload);
  auto segments = split_core_records(*payload, native);
  ASSERT_TRUE(segments);
  // Has to come after split_core_records, which must see the matching layout, and before the loop
  // that hands the changed headers to the segments.
  GetParam().change(native);
  // Segment i belongs to record i at this point. Without this copy a change to a record's header
  // would not reach the segments that build_native_elf receives.
  for (std::size_t i = 0; i < segments->size(); ++i) (*segments)[i].header = native.records[i].reference_program_header;
  auto elf = build_native_elf(*segments, native);
  ASSERT_FALSE(elf);
  // Segment numbers in the texts count in file order, not record order: record 1 lies first in the
  // file, so its fault is reported as segment 0, and a fault in record 0 as segment 1. Record 2
  // moved to 0x60 falls inside the first 148 bytes (0x94) taken by the headers, and becomes
  // segment 0 itself.
  EXPECT_EQ(elf.error().text(), GetParam().text);
}

// Reference layout, in file order: text record 1 at 0x1000 (0x11000 bytes), data record 0 at 0x12000
// (0x3000 bytes), record 2 at 0x15000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElfErrors,
    ::testing::Values(ElfCase{"size_51", [](NativeJson& n) { n.native_elf_size = 51; },
                              "ELF layout is invalid: ELF size outside the qualified limit"},
                      ElfCase{"size_above_16_mib", [](NativeJson& n) { n.native_elf_size = 16 * 1024 * 1024 + 1; },
                              "ELF layout is invalid: ELF size outside the qualified limit"},
                      ElfCase{"header_table_does_not_fit", [](NativeJson& n) { n.native_elf_size = 52 + 32 * 3 - 1; },
                              "ELF layout is invalid: program header table does not fit"},
                      ElfCase{"two_segments_overlap",
                              [](NativeJson& n) { n.records[0].reference_program_header.file_offset = 0x11FFF; },
                              "ELF layout is invalid: segment 1 is outside the file or overlaps"},
                      ElfCase{"segment_inside_the_header_table",
                              [](NativeJson& n) { n.records[2].reference_program_header.file_offset = 0x60; },
                              "ELF layout is invalid: segment 0 is outside the file or overlaps"},
                      ElfCase{"segment_past_the_end", [](NativeJson& n) { n.native_elf_size = 0x15000 + 0x6FF; },
                              "ELF layout is invalid: segment 2 is outside the file or overlaps"},
                      ElfCase{"memory_smaller_than_file",
                              [](NativeJson& n) { n.records[1].reference_program_header.memory_size = 0x10FFF; },
                              "ELF layout is invalid: segment 0 is outside the file or overlaps"},
                      ElfCase{"address_space_exceeded",
                              [](NativeJson& n) { n.records[2].reference_program_header.virtual_address = 0xFFFFFF00; },
                              "ELF layout is invalid: segment 2 is outside the file or overlaps"},
                      ElfCase{"file_size_differs_from_payload",
                              [](NativeJson& n) { n.records[0].reference_program_header.file_size += 1; },
                              "ELF layout is invalid: segment 1 is outside the file or overlaps"}),
    [](const auto& info) { return std::string(info.param.name); });

// The full segment covers 0x100 up to but not including 0x120. An empty segment may sit on either
// edge, but at 0x110 it would split the full one and is refused.
TEST(CoreRebuild, EmptySegmentOverlapsOnlyStrictlyInside) {
  NativeJson native;
  native.native_elf_size = 0x200;
  ProgramHeader full{1, 0x100, 0, 0, 0x20, 0x20, 0, 0};
  std::string bytes(0x20, 'x');
  for (auto [offset, overlaps] : {std::pair{0x100u, false}, std::pair{0x110u, true}, std::pair{0x120u, false}}) {
    ProgramHeader empty{1, offset, 0, 0, 0, 0, 0, 0};
    auto elf = build_native_elf({{full, bytes}, {empty, {}}}, native);
    // !elf is true when the layout was refused, so it must equal the overlap expected for this
    // offset.
    EXPECT_EQ(!elf, overlaps) << offset;
  }
}

TEST(CoreRebuild, ProgramHeadersFollowFileOrderNotRecordOrder) {
  auto native = test::reference_identity().native;
  auto elf = unpack_core(reference_core(), native);
  ASSERT_TRUE(elf);
  // Starting at 0 with a strict comparison also requires the first segment to have a nonzero
  // offset.
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < native.records.size(); ++i) {
    std::uint32_t offset = 0;
    // Reads the little-endian file offset, 4 bytes into program header i, from its highest byte
    // down. For i = 1 these are bytes 88 to 91; the stored bytes 00 20 01 00 give 0x00012000. The
    // cast keeps bytes of 0x80 and above from being sign-extended.
    for (int b = 3; b >= 0; --b) offset = offset << 8 | static_cast<unsigned char>((*elf)[52 + 32 * i + 4 + b]);
    EXPECT_GT(offset, previous);
    previous = offset;
  }
  // Makes sure the reference can tell the two orders apart: if record 0 were also first in the
  // file, the loop above would prove less.
  EXPECT_NE(native.records[0].reference_program_header.file_offset,
            std::min({native.records[0].reference_program_header.file_offset,
                      native.records[1].reference_program_header.file_offset,
                      native.records[2].reference_program_header.file_offset}));
}

// Flags and alignment pass the layout checks, so a change to them is caught by the comparison of
// the finished ELF with the pinned one.
TEST(CoreRebuild, ChangedFlagsOrAlignmentMismatchThePinnedElf) {
  // The unary plus turns each lambda into a plain function pointer, giving both the same type; a
  // braced list of two different lambda types would not compile here.
  for (auto change : {+[](ProgramHeader& h) { h.flags ^= 1; }, +[](ProgramHeader& h) { h.alignment = 4; }}) {
    auto native = test::reference_identity().native;
    change(native.records[1].reference_program_header);
    auto elf = unpack_core(reference_core(), native);
    ASSERT_FALSE(elf);
    EXPECT_EQ(elf.error().text(), "rebuilt ELF differs from the pinned ELF");
  }
}

}  // namespace
}  // namespace velorum::disc
