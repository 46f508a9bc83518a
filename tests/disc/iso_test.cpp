/*
 * Reads small ISO 9660 images through the three calls in their order of use: read_iso_volume opens
 * an image, find_root_entry looks up a name in its root directory, and read_entry fetches the data
 * under a size limit given by the caller. Each stage can fail on its own, so the tests check at
 * which stage a damaged image is noticed.
 */
#include "disc/iso.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reference_disc.h"

namespace velorum::disc {
namespace {

TEST(IsoReader, ReadsTheReferenceVolume) {
  auto volume = read_iso_volume(test::reference_iso());
  ASSERT_TRUE(volume) << volume.error().text();
  EXPECT_EQ(volume->volume_identifier, "TRACKFIRE");
  EXPECT_EQ(volume->image_bytes, std::filesystem::file_size(test::reference_iso()));
  EXPECT_EQ(volume->volume_bytes, volume->image_bytes);
  EXPECT_EQ(volume->root.name, ".");

  // The lookup ignores case, and the entry found keeps the spelling used on the disc.
  auto cnf = find_root_entry(*volume, "system.cnf;1");
  ASSERT_TRUE(cnf) << cnf.error().text();
  EXPECT_EQ(cnf->name, "SYSTEM.CNF;1");
  auto bytes = read_entry(*volume, *cnf, 4096);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "BOOT2 = cdrom0:\\SCUS_900.00;1\r\nVER = 2.00\r\nVMODE = NTSC\r\n");

  auto core = find_root_entry(*volume, "CORE.KZ7;1");
  ASSERT_TRUE(core);
  auto core_bytes = read_entry(*volume, *core, core->size);
  ASSERT_TRUE(core_bytes) << "a file of exactly the limit is read";
  EXPECT_EQ(*core_bytes, test::read_text(test::reference_dir() / "CORE.KZ7"));
  // One byte below the file's size is enough for a refusal, so the limit is inclusive.
  auto too_large = read_entry(*volume, *core, core->size - 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().text(),
            fmt::format("CORE.KZ7;1 is {} bytes, above the {}-byte limit", core->size, core->size - 1));

  // The version suffix ";1" is part of the name, so leaving it out finds nothing.
  auto without_version = find_root_entry(*volume, "SYSTEM.CNF");
  ASSERT_FALSE(without_version);
  EXPECT_EQ(without_version.error().text(), "SYSTEM.CNF is not on the disc");
}

// ISO 9660 directory records do not cross a sector boundary; the unused end of a sector is filled
// with zeros. A zero length there means going on with the next sector, not the end of the
// directory.
TEST(IsoReader, WalksPastTheZeroPaddingOfASector) {
  auto volume = read_iso_volume(test::variant_iso("root-two-sectors"));
  ASSERT_TRUE(volume);
  EXPECT_TRUE(find_root_entry(*volume, "CORE.KZ7;1"));
}

TEST(IsoReader, FindsOnlyTheRootDirectory) {
  auto volume = read_iso_volume(test::variant_iso("system-cnf-in-subfolder"));
  ASSERT_TRUE(volume);
  auto found = find_root_entry(*volume, "SYSTEM.CNF;1");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, IsoError::Kind::NotFound);
}

// Opening the volume and finding the entry still succeed; the missing data is noticed when the
// entry is read.
TEST(IsoReader, DataPastTheEndOfTheImageIsTruncated) {
  auto volume = read_iso_volume(test::variant_iso("core-past-end"));
  ASSERT_TRUE(volume);
  auto core = find_root_entry(*volume, "CORE.KZ7;1");
  ASSERT_TRUE(core);
  auto bytes = read_entry(*volume, *core, 16 * 1024 * 1024);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), "image is truncated: CORE.KZ7;1 data");
}

struct VolumeCase {
  const char* variant;
  IsoError::Kind kind;
  // May be null, in which case the kind of error alone is compared, as for the image that does not
  // exist.
  const char* text;
  friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.variant; }
};

class IsoVolumeErrors : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(IsoVolumeErrors, GiveTheirText) {
  auto volume = read_iso_volume(test::variant_iso(GetParam().variant));
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error().kind, GetParam().kind);
  if (GetParam().text) {
    EXPECT_EQ(volume.error().text(), GetParam().text);
  }
}

// With 2048-byte sectors, sector 16 starts at byte 32768; with 2352-byte raw sectors it would
// start at 37632, so the reader finds no descriptor where it looks. An image without a descriptor
// counts as Truncated, one with the wrong content as NotIso.
INSTANTIATE_TEST_SUITE_P(
    Variants, IsoVolumeErrors,
    ::testing::Values(VolumeCase{"no-descriptor", IsoError::Kind::Truncated,
                                 "image is truncated: no primary volume descriptor"},
                      VolumeCase{"raw-2352", IsoError::Kind::NotIso,
                                 "not a plain ISO 9660 image: sector 16 has no CD001 primary volume descriptor"},
                      VolumeCase{"block-size-512", IsoError::Kind::NotIso,
                                 "not a plain ISO 9660 image: logical block size 512, expected 2048"},
                      VolumeCase{"bad-root-record", IsoError::Kind::NotIso,
                                 "not a plain ISO 9660 image: root directory record is malformed"},
                      VolumeCase{"does-not-exist", IsoError::Kind::Io, nullptr}),
    [](const auto& info) { return test::case_name(info.param.variant); });

}  // namespace
}  // namespace velorum::disc
