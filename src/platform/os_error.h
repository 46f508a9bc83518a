#pragma once
// One failure of a system call: the system's own code, the kind of failure
// callers act on, and the text every message shows for it.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velorum::platform {

// The failures callers tell apart; every other failure is Other.
enum class OsErrorKind {
  Other,
  NotFound,      // the file or folder does not exist
  AccessDenied,  // no permission, or the item is read-only or being deleted
  NoSpace,       // the disk or the user's quota is full
  InUse,         // another program holds the item open or locked
};

class OsError {
 public:
  // A code of this system: errno on Linux; on Windows a Win32 error code, or a
  // failing HRESULT (a negative number) where the system gives one.
  explicit OsError(int code);
  // The calling thread's last error: errno on Linux, GetLastError on Windows.
  static OsError last();
  // An error of the standard library, whether it carries an errno value or a
  // code of the system.
  static OsError from(const std::error_code& error);

  int code() const { return code_; }
  OsErrorKind kind() const;
  // The system's message, without the code; empty when the system has none.
  const std::string& message() const { return message_; }
  // The text messages show, in the one form of this system: on Linux the
  // message alone (each errno value has its own, so the number adds nothing a
  // player can read); on Windows "{message} (0x{HRESULT})", the HRESULT alone
  // when Windows has no message for it.
  std::string text() const;

 private:
  OsError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_;
  std::string message_;
};

// The text of a code of this system: OsError(code).text().
std::string system_error_text(int code);

namespace detail {

// The two text forms, apart from the system that fills them in. An errno
// value without a message reads "error {code}".
std::string errno_text(std::string_view message, int code);
std::string hresult_text(std::string_view message, std::uint32_t hresult);

// A system message as one plain line: inserts such as "%1" dropped (the
// launcher never fills them), the message's own line breaks made blanks,
// blanks trimmed and never doubled.
std::string plain_system_message(std::string_view message);

}  // namespace detail
}  // namespace velorum::platform
