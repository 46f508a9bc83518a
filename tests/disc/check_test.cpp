/*
 * Checks which disc images are accepted and which text the player or the log gets for the others.
 * The tests pass a path and the reference identity to check_disc_image, using the reference image,
 * prepared variants of it, or names with no file behind them. The last tests call the functions
 * that choose and word an error directly. The expected texts are compared whole, so rewording a
 * message means changing it here as well.
 */
#include "disc/check.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "reference_disc.h"

namespace velorum::disc {
namespace {

using K = SetupError::Kind;

// Ends with a space because the sentence with the particular reason is appended directly.
constexpr std::string_view kWrongDisc =
    "This disc is not supported yet. Velorum supports Trackfire (USA, SCUS-90000). ";

TEST(DiscCheck, AcceptsTheReferenceDisc) {
  auto check = check_disc_image(test::reference_iso(), test::reference_identity());
  ASSERT_TRUE(check) << setup_error_log_text(check.error());
  EXPECT_EQ(check->serial, "SCUS-90000");
  EXPECT_EQ(check->version, "2.00");
  EXPECT_EQ(check->video_mode, "NTSC");
  EXPECT_EQ(check->volume_identifier, "TRACKFIRE");
  EXPECT_EQ(check->size_bytes, std::filesystem::file_size(test::reference_iso()));
  EXPECT_TRUE(check->pinned_version);
}

// The version alone does not refuse a disc: with the pinned core it passes, and only
// pinned_version tells it apart. The variant other-version-other-core below has the same version
// 1.00 and is refused for its code.
TEST(DiscCheck, OtherVersionWithThePinnedCorePassesUnpinned) {
  auto check = check_disc_image(test::variant_iso("other-version-pinned-core"), test::reference_identity());
  ASSERT_TRUE(check) << setup_error_log_text(check.error());
  EXPECT_EQ(check->version, "1.00");
  EXPECT_FALSE(check->pinned_version);
}

// One extra 2048-byte sector of zeros is appended to a copy of the reference image. What was there
// before is unchanged, so only the length can give it away.
TEST(DiscCheck, PinnedDiscOfAnotherLengthIsIncomplete) {
  test::TempDir dir;
  auto image = dir / "longer.iso";
  std::filesystem::copy_file(test::reference_iso(), image);
  test::write_text(dir / "tail", std::string(2048, '\0'));
  {
    // The inner block closes the stream, so the added sector is in the file before the check opens
    // it.
    std::ofstream out(image, std::ios::binary | std::ios::app);
    out << test::read_text(dir / "tail");
  }
  auto check = check_disc_image(image, test::reference_identity());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().kind, K::Incomplete);
}

// PrintTo makes GoogleTest show the file name when a case fails, in place of the raw bytes of the
// struct.
struct NameCase {
  const char* file;
  const char* message;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.file; }
};

class FileNames : public ::testing::TestWithParam<NameCase> {};

// None of these files exists: the name alone decides, or the file is found missing after it.
TEST_P(FileNames, AreRefusedByTheirName) {
  test::TempDir dir;
  auto check = check_disc_image(dir / GetParam().file, test::reference_identity());
  ASSERT_FALSE(check);
  EXPECT_EQ(setup_error_message(check.error()), GetParam().message);
}

// Disc.ISO passes the name test whatever its letter case and fails only when opened. The name
// "disc." has an empty extension, which is named as such, while .iso alone is a name without an
// extension and gets the same text as disc. Cases are numbered because GoogleTest does not allow
// dots in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNames,
    ::testing::Values(
        NameCase{"Disc.ISO", "That file could not be opened. Check that it is still there and try again."},
        NameCase{"disc.Chd", "This image is compressed (.chd). Please convert it to a plain .iso."},
        NameCase{"disc.", "Please use a plain .iso file. A . file is not supported. Convert it to a plain .iso first."},
        NameCase{"disc.bin",
                 "Please use a plain .iso file. A .bin file is not supported. Convert it to a plain .iso first."},
        NameCase{"disc", "Please choose a plain .iso file."}, NameCase{".iso", "Please choose a plain .iso file."}),
    [](const auto& info) { return std::to_string(info.index); });

// The bad extension cannot be quoted in a message, so the player gets the text for a name without
// one.
TEST(DiscCheck, ExtensionThatIsNotTextCountsAsNone) {
  test::TempDir dir;
#ifdef _WIN32
  // An unpaired surrogate, which a Windows name can hold; the other branch uses a byte that never
  // occurs in UTF-8.
  auto name = std::wstring(L"disc.") + wchar_t(0xD800);
#else
  auto name = std::string("disc.\xff");
#endif
  auto check = check_disc_image(dir.path() / name, test::reference_identity());
  ASSERT_FALSE(check);
  EXPECT_EQ(setup_error_message(check.error()), "Please choose a plain .iso file.");
}

// U+FFFD is a character like any other when the name really holds it.
TEST(DiscCheck, ExtensionWithARealReplacementCharacterIsNamed) {
  test::TempDir dir;
  for (std::string_view ext : {"\xEF\xBF\xBD", "is\xEF\xBF\xBDo"}) {
    auto check =
        check_disc_image(dir.path() / core::path_from_text("disc." + std::string(ext)), test::reference_identity());
    ASSERT_FALSE(check);
    EXPECT_EQ(setup_error_message(check.error()), "Please use a plain .iso file. A ." + std::string(ext) +
                                                      " file is not supported. Convert it to a plain .iso first.");
  }
  // Only the extension counts: a name that is not valid text before it still passes that test.
#ifdef _WIN32
  auto name = std::wstring(1, wchar_t(0xD800)) + L".iso";
#else
  auto name = std::string("\xff.iso");
#endif
  // CannotOpen shows that the name was accepted and the check went on to the file, which does not
  // exist.
  auto check = check_disc_image(dir.path() / name, test::reference_identity());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().kind, K::CannotOpen);
}

// The folder exists and its name is accepted, so the refusal has to come from trying to open it as
// a file.
TEST(DiscCheck, FolderNamedIsoCannotBeOpened) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.iso");
  auto check = check_disc_image(dir / "folder.iso", test::reference_identity());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().kind, K::CannotOpen);
}

// The log text is a std::string because several cases join it from a shared beginning and a
// reason.
struct VariantCase {
  const char* variant;
  K kind;
  std::string log_text;
  friend void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.variant; }
};

class DiscVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(DiscVariants, AreRefusedWithTheirText) {
  auto check = check_disc_image(test::variant_iso(GetParam().variant), test::reference_identity());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().kind, GetParam().kind);
  // A rejection is a verdict on the image; a failure of the setup itself, such as the missing
  // space tested below, is not one.
  EXPECT_TRUE(check.error().is_rejection());
  EXPECT_EQ(setup_error_log_text(check.error()), GetParam().log_text);
}

const std::string kIncomplete = "This copy is incomplete or modified. Please re-dump your disc.";
const std::string kNotPlain = "This file is not a plain 2048-byte-sector .iso image.";
const std::string kNotPs2 = "This is not a PlayStation 2 disc image.";
const std::string kEdition = std::string(kWrongDisc) + "This looks like Trackfire Redux or KZ7 Online (SCUS-90001).";

// The log text is the player's message, followed by a colon and the detail where there is one. A
// missing SYSTEM.CNF means the image is no PlayStation 2 disc, while a missing core means an
// incomplete copy. Variant names contain hyphens, which GoogleTest does not allow in test names,
// so they go through case_name.
INSTANTIATE_TEST_SUITE_P(
    Variants, DiscVariants,
    ::testing::Values(
        VariantCase{"region-sles", K::WrongDisc, std::string(kWrongDisc) + "This disc is SLES-12345, another region."},
        VariantCase{"online-edition", K::WrongDisc, kEdition}, VariantCase{"redux", K::WrongDisc, kEdition},
        VariantCase{"other-disc", K::WrongDisc, std::string(kWrongDisc) + "This disc is SLUS-20000."},
        VariantCase{"other-version-other-core", K::WrongDisc,
                    std::string(kWrongDisc) + "This SCUS-90000 disc (version 1.00) has different game code."},
        VariantCase{"changed-core-byte", K::NotKnownGood,
                    "This dump differs from the known good v2.00 disc (damaged or patched). Please re-dump your disc."},
        VariantCase{"truncated", K::Incomplete, kIncomplete}, VariantCase{"core-past-end", K::Incomplete, kIncomplete},
        VariantCase{"no-core", K::Incomplete, kIncomplete}, VariantCase{"system-cnf-4097", K::Incomplete, kIncomplete},
        VariantCase{"no-system-cnf", K::NotPs2Disc, kNotPs2},
        VariantCase{"system-cnf-in-subfolder", K::NotPs2Disc, kNotPs2},
        VariantCase{"system-cnf-no-equals", K::NotPlainIso, kNotPlain + ": SYSTEM.CNF has a line without '='"},
        VariantCase{"block-size-512", K::NotPlainIso,
                    kNotPlain + ": not a plain ISO 9660 image: logical block size 512, expected 2048"},
        VariantCase{"raw-2352", K::NotPlainIso,
                    kNotPlain + ": not a plain ISO 9660 image: sector 16 has no CD001 primary volume descriptor"},
        VariantCase{"no-descriptor", K::NotPlainIso, kNotPlain + ": image is truncated: no primary volume descriptor"}),
    [](const auto& info) { return test::case_name(info.param.variant); });

// The serial is looked at first: SCUS-90001 is the other edition whatever the volume is called.
// For SCUS-90000 the volume name decides, in any letter case. Region prefixes are matched as
// written, so sles-12345 is just another disc while SLES-12345 above is another region, and a
// serial shorter than a prefix must be handled too.
TEST(WrongDiscReason, FollowsSerialThenVolumeName) {
  using R = WrongDiscReason::Kind;
  EXPECT_EQ(wrong_disc_reason("SCUS-90001", "ANYTHING"), (WrongDiscReason{R::OtherEdition, {}}));
  EXPECT_EQ(wrong_disc_reason("SCUS-90000", "trackfire rEdUx"), (WrongDiscReason{R::OtherEdition, {}}));
  EXPECT_EQ(wrong_disc_reason("PBPX-95503", "X"), (WrongDiscReason{R::OtherRegion, "PBPX-95503"}));
  EXPECT_EQ(wrong_disc_reason("sles-12345", "X"), (WrongDiscReason{R::OtherDisc, "sles-12345"}));
  EXPECT_EQ(wrong_disc_reason("SLE", "X"), (WrongDiscReason{R::OtherDisc, "SLE"}));
}

TEST(SetupErrorText, FailuresShowTheirTexts) {
  SetupError space{K::NoSpace};
  // Sizes are shown in decimal gigabytes with one digit after the point: 2,345,000,000 bytes
  // become 2.3 GB.
  space.needed = 2'345'000'000;
  space.free = 1'000'000'000;
  EXPECT_EQ(setup_error_message(space),
            "Not enough free space to copy the game files: 2.3 GB needed, 1.0 GB free. Free up space and try again.");
  EXPECT_FALSE(space.is_rejection());
  EXPECT_EQ(setup_error_message(SetupError{K::Cancelled}), "Setup was cancelled. Nothing was changed.");
  // The detail follows the finished sentence after a colon, which is why the expected text
  // contains ".:".
  auto io = setup_error(K::IoFailed, "disk full");
  EXPECT_EQ(setup_error_log_text(io),
            "Preparing the game files failed. Your disc was not changed. Please report this with the log.: disk full");
  EXPECT_EQ(setup_error_from_iso(IsoError{IsoError::Kind::Io, "denied"}).kind, K::IoFailed);
  // No detail is passed in here; the conversion supplies the text for a mismatch itself.
  EXPECT_EQ(setup_error_from_core(CoreError{CoreError::Kind::Mismatch}).detail,
            "rebuilt ELF differs from the pinned ELF");
}

}  // namespace
}  // namespace velorum::disc
