#include "platform/shell.h"

#include <windows.h>
// These build on the types of windows.h.
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/message_box_native.h"
#include "platform/windows/wide.h"

namespace velorum::platform {
namespace detail {

MessageBoxAnswer native_yes_no_cancel(std::string_view caption, std::string_view text) {
  int answer = ::MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(),
                             MB_YESNOCANCEL | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  if (answer == IDYES) return MessageBoxAnswer::Yes;
  if (answer == IDNO) return MessageBoxAnswer::No;
  return MessageBoxAnswer::Cancel;
}

}  // namespace detail

namespace {

// Strict UTF-16: a folder name with an unpaired surrogate cannot be used.
bool valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
    ::CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::wstring text(raw ? raw : L"");
  ::CoTaskMemFree(raw);
  if (text.empty() || !valid_utf16(text)) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  // The nearest existing ancestor stands for a path not made yet.
  std::filesystem::path current = path;
  for (;;) {
    std::error_code ec;
    auto status = std::filesystem::status(current, ec);
    if (!ec && std::filesystem::exists(status)) break;
    if (!current.has_relative_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(current.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

std::optional<std::filesystem::path> documents_folder() { return known_folder(FOLDERID_Documents); }
std::optional<std::filesystem::path> start_menu_programs_folder() { return known_folder(FOLDERID_Programs); }
std::optional<std::filesystem::path> home_folder() { return known_folder(FOLDERID_Profile); }

std::string shortcut_file_name(std::string_view title) { return fmt::format("{}.lnk", title); }

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path) {
  std::wstring from = path.native();
  from.push_back(L'\0');  // the list's end: a second NUL after the string's own
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
  int r = ::SHFileOperationW(&op);
  const std::string shown = win::narrow(path.native());
  if (r != 0)
    return std::unexpected(
        fmt::format("could not move {} to the Recycle Bin (error {:#x})", shown, static_cast<unsigned>(r)));
  if (op.fAnyOperationsAborted) return std::unexpected(fmt::format("the delete of {} was cancelled", shown));
  return {};
}

}  // namespace velorum::platform
