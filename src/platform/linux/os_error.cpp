#include "platform/os_error.h"

#include <cerrno>

namespace velorum::platform {

OsError::OsError(int code) : code_(code), message_(std::generic_category().message(code)) {}

OsError OsError::last() { return OsError(errno); }

OsError OsError::from(const std::error_code& error) {
  // Both standard categories hold errno values here.
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return OsError(error.value());
  // Another library's code is no errno value: its own message, with the errno
  // value it stands for, else the one of an input/output error.
  auto condition = error.default_error_condition();
  return OsError(condition.category() == std::generic_category() ? condition.value() : EIO, error.message());
}

OsErrorKind OsError::kind() const {
  switch (code_) {
    case ENOENT:
      return OsErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return OsErrorKind::AccessDenied;
    case ENOSPC:
    case EDQUOT:
      return OsErrorKind::NoSpace;
    case EBUSY:
    case ETXTBSY:
      return OsErrorKind::InUse;
    default:
      return OsErrorKind::Other;
  }
}

std::string OsError::text() const { return detail::errno_text(message_, code_); }

}  // namespace velorum::platform
