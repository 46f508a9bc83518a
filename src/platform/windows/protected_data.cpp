/*
 * Encrypts and decrypts bytes with the Windows data protection API under the current user's
 * account. Both directions lend the input to the system as a blob, let it allocate the output, and
 * copy that into a string before the allocation is freed.
 */
#include "platform/protected_data.h"

#include <windows.h>
// dpapi.h needs the types windows.h defines.
#include <dpapi.h>

#include "platform/files.h"

namespace velorum::platform {
namespace {

// Owns the output buffer, which the API allocates for the caller to free with LocalFree; a copy
// would free it twice.
struct LocalFreeBlob {
  DATA_BLOB blob{};
  LocalFreeBlob() = default;
  ~LocalFreeBlob() {
    if (blob.pbData) ::LocalFree(blob.pbData);
  }
  LocalFreeBlob(const LocalFreeBlob&) = delete;
  LocalFreeBlob& operator=(const LocalFreeBlob&) = delete;
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }
};

// The blob borrows the bytes, so they must outlive the call; the const is cast away only because
// DATA_BLOB has no const pointer.
DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

// Current-user scope (no CRYPTPROTECT_LOCAL_MACHINE), and never a prompt.
std::expected<std::string, std::string> protect_for_user(std::string_view bytes) {
  DATA_BLOB in = blob_of(bytes);
  LocalFreeBlob out;
  if (!::CryptProtectData(&in, L"Velorum", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return std::unexpected(system_error_text(static_cast<int>(::GetLastError())));
  }
  return out.bytes();
}

std::expected<std::string, std::string> unprotect_for_user(std::string_view protected_bytes) {
  DATA_BLOB in = blob_of(protected_bytes);
  LocalFreeBlob out;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return std::unexpected(system_error_text(static_cast<int>(::GetLastError())));
  }
  return out.bytes();
}

}  // namespace velorum::platform
