/*
 * Checks the parser for SYSTEM.CNF, the text file that names a disc's boot program, version and
 * video mode. Two tests read good files, and a table pairs each bad file with its exact error
 * text.
 */
#include "disc/cnf.h"

#include <gtest/gtest.h>

namespace velorum::disc {
namespace {

// The serial is derived from the boot file name: SCUS_900.00;1 loses its version suffix and its
// dot, and the underscore becomes a hyphen, giving SCUS-90000.
TEST(SystemCnf, ReadsTheSupportedDisc) {
  auto cnf = parse_system_cnf("BOOT2 = cdrom0:\\SCUS_900.00;1\r\nVER = 2.00\r\nVMODE = NTSC\r\n");
  ASSERT_TRUE(cnf) << cnf.error();
  EXPECT_EQ(cnf->boot_path, "/SCUS_900.00;1");
  EXPECT_EQ(cnf->serial, "SCUS-90000");
  EXPECT_EQ(cnf->version, "2.00");
  EXPECT_EQ(cnf->video_mode, "NTSC");
}

// Only the first equals sign splits a line, so VMODE keeps "PAL = x". An empty value is accepted
// for a key the parser does not use.
TEST(SystemCnf, SkipsBlankLinesAndTrimsAroundTheEqualsSign) {
  auto cnf = parse_system_cnf("\n   \n\tBOOT2=cdrom0:\\SLUS_212.34;1\n  VER=2.00  \nVMODE = PAL = x\nOTHER =\n");
  ASSERT_TRUE(cnf) << cnf.error();
  EXPECT_EQ(cnf->version, "2.00");
  EXPECT_EQ(cnf->video_mode, "PAL = x");
  EXPECT_EQ(cnf->serial, "SLUS-21234");
}

struct CnfCase {
  const char* name;
  std::string_view text;
  const char* error;
  friend void PrintTo(const CnfCase& c, std::ostream* os) { *os << c.name; }
};

class SystemCnfErrors : public ::testing::TestWithParam<CnfCase> {};

TEST_P(SystemCnfErrors, GiveTheirText) {
  auto cnf = parse_system_cnf(GetParam().text);
  ASSERT_FALSE(cnf);
  EXPECT_EQ(cnf.error(), GetParam().error);
}

// Several files have more than one fault, which fixes the order of the checks: a line without an
// equals sign is reported before missing keys, and a missing VMODE before a bad BOOT2 path. Keys
// are case-sensitive, and a non-ASCII byte is refused even in a key that is not used.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemCnfErrors,
    ::testing::Values(
        CnfCase{"non_ascii_in_an_unread_key", "BOOT2 = cdrom0:\\SCUS_900.00;1\nVER = 2.00\nVMODE = NTSC\nX\xE9 = 1\n",
                "SYSTEM.CNF is not ASCII text"},
        CnfCase{"comment_line", "# comment\nBOOT2 = cdrom0:\\SCUS_900.00;1\n", "SYSTEM.CNF has a line without '='"},
        CnfCase{"repeated_ver", "BOOT2 = cdrom0:\\SCUS_900.00;1\nVER = 2.00\nVER = 2.01\nVMODE = NTSC\n",
                "SYSTEM.CNF repeats VER"},
        CnfCase{"lower_case_ver", "BOOT2 = cdrom0:\\SCUS_900.00;1\nver = 2.00\nVMODE = NTSC\n",
                "SYSTEM.CNF has no VER line"},
        CnfCase{"ps1_disc", "BOOT = cdrom:\\SCUS_900.00;1\nVER = 2.00\nVMODE = NTSC\n", "SYSTEM.CNF has no BOOT2 line"},
        CnfCase{"no_vmode", "BOOT2 = cdrom0:\\SCUS_900.00;1\nVER = 2.00\n", "SYSTEM.CNF has no VMODE line"},
        CnfCase{"bad_boot2_and_no_vmode", "BOOT2 = x\nVER = 2.00\n", "SYSTEM.CNF has no VMODE line"},
        CnfCase{"boot2_lower_case", "BOOT2 = cdrom0:\\scus_900.00;1\nVER = 2.00\nVMODE = NTSC\n",
                "unsupported BOOT2 path: cdrom0:\\scus_900.00;1"},
        CnfCase{"boot2_two_backslashes", "BOOT2 = cdrom0:\\\\SCUS_900.00;1\nVER = 2.00\nVMODE = NTSC\n",
                "unsupported BOOT2 path: cdrom0:\\\\SCUS_900.00;1"},
        CnfCase{"boot2_below_a_folder", "BOOT2 = cdrom0:\\GAME\\SCUS_900.00;1\nVER = 2.00\nVMODE = NTSC\n",
                "unsupported BOOT2 path: cdrom0:\\GAME\\SCUS_900.00;1"},
        CnfCase{"boot2_without_version", "BOOT2 = cdrom0:\\SCUS_900.00\nVER = 2.00\nVMODE = NTSC\n",
                "unsupported BOOT2 path: cdrom0:\\SCUS_900.00"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorum::disc
