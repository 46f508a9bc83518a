// The system error text of Windows: the system's message and the HRESULT,
// made from real codes and real failures of the system.
#include <windows.h>
// These build on the types of windows.h.
#include <bcrypt.h>
#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/windows/status.h"

namespace velorum::platform {
namespace {

TEST(WindowsOsError, TheMessageAndTheHresultWithoutInsertsOrGuesses) {
  OsError missing(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.message().empty());
  EXPECT_EQ(missing.text(), missing.message() + " (0x80070002)");
  EXPECT_EQ(missing.kind(), OsErrorKind::NotFound);

  // The system's message for this one has an insert; it is dropped, not shown.
  OsError not_a_program(ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(not_a_program.text().find('%'), std::string::npos) << not_a_program.text();
  EXPECT_TRUE(not_a_program.text().ends_with(" (0x800700C1)")) << not_a_program.text();

  // No message: the code alone, never a made-up text.
  EXPECT_EQ(OsError(0x1234).text(), "0x80071234");

  // An HRESULT that wraps a Win32 code is that code.
  OsError wrapped(static_cast<int>(0x80070005));
  EXPECT_EQ(wrapped.code(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(wrapped.kind(), OsErrorKind::AccessDenied);
  EXPECT_TRUE(OsError(static_cast<int>(E_FAIL)).text().ends_with("(0x80004005)"));
}

TEST(WindowsOsError, KindsOfTheWin32Codes) {
  const std::pair<DWORD, OsErrorKind> cases[] = {
      {ERROR_PATH_NOT_FOUND, OsErrorKind::NotFound},  {ERROR_DISK_FULL, OsErrorKind::NoSpace},
      {ERROR_HANDLE_DISK_FULL, OsErrorKind::NoSpace}, {ERROR_SHARING_VIOLATION, OsErrorKind::InUse},
      {ERROR_LOCK_VIOLATION, OsErrorKind::InUse},     {ERROR_INVALID_PARAMETER, OsErrorKind::Other},
      {ERROR_ALREADY_EXISTS, OsErrorKind::Other},
  };
  for (auto [code, kind] : cases) EXPECT_EQ(OsError(static_cast<int>(code)).kind(), kind) << code;
  ::SetLastError(ERROR_DISK_FULL);
  EXPECT_EQ(OsError::last().kind(), OsErrorKind::NoSpace);
}

TEST(WindowsOsError, LibraryErrorsOfBothCategoriesBecomeWin32Codes) {
  EXPECT_EQ(OsError::from(std::error_code(ERROR_SHARING_VIOLATION, std::system_category())).kind(), OsErrorKind::InUse);
  EXPECT_EQ(OsError::from(std::make_error_code(std::errc::directory_not_empty)).code(), ERROR_DIR_NOT_EMPTY);
  // An errno value without a Win32 counterpart keeps the library's message.
  auto timed_out = OsError::from(std::make_error_code(std::errc::timed_out));
  EXPECT_EQ(timed_out.text(), std::make_error_code(std::errc::timed_out).message() + " (0x80004005)");
}

TEST(WindowsOsError, AFailureOfTheCryptoApiIsTheWin32ErrorItStandsFor) {
  UCHAR digest[32];
  NTSTATUS status = ::BCryptFinishHash(nullptr, digest, sizeof digest, 0);
  ASSERT_FALSE(BCRYPT_SUCCESS(status));
  EXPECT_EQ(win::nt_status_error(status).text(), OsError(ERROR_INVALID_HANDLE).text());
  // A status without a Win32 counterpart shows as the HRESULT that wraps it.
  EXPECT_EQ(win::nt_status_error(static_cast<LONG>(0xC0FF0123)).text(), "0xD0FF0123");
}

}  // namespace
}  // namespace velorum::platform
