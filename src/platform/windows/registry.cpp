#include "platform/registry.h"

#include <windows.h>

#include <vector>

#include "platform/os_error.h"
#include "platform/windows/registry_read.h"
#include "platform/windows/wide.h"

namespace velorum::platform {

namespace win {

std::optional<std::string> read_registry_sz(HKEY root, std::wstring_view key, std::wstring_view name,
                                            std::size_t buffer_bytes, DWORD extra_flags) {
  std::vector<wchar_t> buffer(buffer_bytes / sizeof(wchar_t));
  DWORD size = static_cast<DWORD>(buffer_bytes);
  DWORD type = REG_NONE;
  const std::wstring k(key), n(name);
  // Without RRF_NOEXPAND an expandable string would be expanded and pass as a
  // plain one; only a plain string counts.
  if (::RegGetValueW(root, k.c_str(), n.c_str(), RRF_RT_REG_SZ | RRF_NOEXPAND | extra_flags, &type, buffer.data(),
                     &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  std::wstring_view text(buffer.data(), size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return narrow(text);
}

}  // namespace win

namespace {

// A buffer of 4096 bytes: 2048 UTF-16 units with the terminator.
constexpr std::size_t kBufferBytes = 4096;

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

std::optional<std::string> read_registry_string(std::string_view name) {
  // The 64-bit view, whatever this build's own is.
  return win::read_registry_sz(HKEY_LOCAL_MACHINE, L"Software\\Velorum", win::widen(name), kBufferBytes,
                               RRF_SUBKEY_WOW6464KEY);
}

std::optional<std::string> read_user_registry_text(std::string_view key, std::string_view name) {
  return win::read_registry_sz(HKEY_CURRENT_USER, win::widen(key), win::widen(name), kBufferBytes);
}

bool user_registry_key_exists(std::string_view key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  ::RegCloseKey(opened);
  return true;
}

std::expected<void, std::string> delete_user_registry_tree(std::string_view key) {
  // With a subkey named, the key itself goes too, not only what it holds.
  LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(key).c_str());
  if (status != ERROR_SUCCESS) return std::unexpected(OsError(static_cast<int>(status)).text());
  return {};
}

std::expected<void, std::string> write_registry_string(RegistryHive hive, std::string_view key, std::string_view name,
                                                       std::string_view value) {
  const std::wstring v = win::widen(value);
  LSTATUS status = ::RegSetKeyValueW(root_of(hive), win::widen(key).c_str(), win::widen(name).c_str(), REG_SZ,
                                     v.c_str(), static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return std::unexpected(OsError(static_cast<int>(status)).text());
  return {};
}

}  // namespace velorum::platform
