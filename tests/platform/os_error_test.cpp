// The one error value: its text forms and the kinds callers act on.
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace velorum::platform {
namespace {

TEST(OsErrorText, LinuxShowsTheMessageAloneAndWindowsPutsTheCodeAfterIt) {
  // Each errno value has its own message: the number would only repeat it.
  EXPECT_EQ(detail::errno_text("No such file or directory", 2), "No such file or directory");
  EXPECT_EQ(detail::errno_text("", 5), "error 5");
  EXPECT_EQ(detail::hresult_text("Access denied.", 0x80070005), "Access denied. (0x80070005)");
  EXPECT_EQ(detail::hresult_text("Unspecified error", 0x80004005), "Unspecified error (0x80004005)");
  // Without a message the code stands alone, in eight upper-case digits.
  EXPECT_EQ(detail::hresult_text("", 0x80071234), "0x80071234");
  EXPECT_EQ(detail::hresult_text("", 0xc0000225), "0xC0000225");
}

TEST(OsErrorText, SystemMessagesBecomeOnePlainLineWithoutInserts) {
  const std::pair<const char*, const char*> cases[] = {
      {"The system cannot find the file specified.\r\n", "The system cannot find the file specified."},
      {"%1 is not a valid Win32 application.\r\n", "is not a valid Win32 application."},
      {"Bad EXE format for %1.\r\n", "Bad EXE format for."},
      {"The file %1 could not be moved to %2: %3\r\n", "The file could not be moved to:"},
      {"Insert %1!s! and %12!d! here.", "Insert and here."},
      {"Line one.%nLine two.\r\n", "Line one. Line two."},
      {"100%% done%0 and never this", "100% done"},
      {"Wait%. Stop%! Tab%there", "Wait. Stop! Tab here"},
      {"  spaced   out  \r\n\r\n", "spaced out"},
      {"", ""},
      {"Ends with a lone %", "Ends with a lone %"},
  };
  for (const auto& [raw, plain] : cases) EXPECT_EQ(detail::plain_system_message(raw), plain) << raw;
}

TEST(OsErrorKinds, TheFailuresCallersActOnAreToldApartByCode) {
  const std::pair<std::errc, OsErrorKind> cases[] = {
      {std::errc::no_such_file_or_directory, OsErrorKind::NotFound},
      {std::errc::permission_denied, OsErrorKind::AccessDenied},
      {std::errc::no_space_on_device, OsErrorKind::NoSpace},
      {std::errc::device_or_resource_busy, OsErrorKind::InUse},
      {std::errc::invalid_argument, OsErrorKind::Other},
  };
  for (auto [code, kind] : cases) {
    auto error = OsError::from(std::make_error_code(code));
    EXPECT_EQ(error.kind(), kind) << static_cast<int>(code);
    EXPECT_FALSE(error.message().empty());
#ifdef _WIN32
    EXPECT_TRUE(error.text().starts_with(error.message() + " (")) << error.text();
#else
    EXPECT_EQ(error.text(), error.message());
#endif
    // The code the text names is the one kept: an OsError made from it says the same.
    EXPECT_EQ(OsError(error.code()).text(), error.text());
    EXPECT_EQ(system_error_text(error.code()), error.text());
  }
}

using OsErrorTest = test::TempDir;

TEST_F(OsErrorTest, AFailedCallOfTheSystemReportsItsKind) {
  std::error_code ec;
  (void)std::filesystem::file_size(dir() / "missing", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(OsError::from(ec).kind(), OsErrorKind::NotFound) << OsError::from(ec).text();
  // An error of a library category of its own keeps that library's message.
  auto foreign = OsError::from(std::make_error_code(std::io_errc::stream));
  EXPECT_EQ(foreign.kind(), OsErrorKind::Other);
  EXPECT_EQ(foreign.message(), std::make_error_code(std::io_errc::stream).message());
}

}  // namespace
}  // namespace velorum::platform
