/*
 * Each function calls the system twice, first for the length and then to fill a string of exactly
 * that size; lengths are passed explicitly, so embedded nulls survive.
 */
#pragma once
// UTF-8 <-> UTF-16 for the Win32 calls.
#include <windows.h>

#include <string>
#include <string_view>

namespace velorum::platform::win {

inline std::wstring widen(std::string_view text) {
  // The system call fails on a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace velorum::platform::win
