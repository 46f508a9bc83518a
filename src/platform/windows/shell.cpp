#include "platform/shell.h"

#include <windows.h>
// These build on the types of windows.h.
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/file_moves.h"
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

// What the Recycle Bin of the item's drive is set to, when the user's settings
// say it: whether it deletes at once, and the most it holds in MiB.
struct BinSettings {
  bool deletes_at_once = false;
  std::optional<std::uint64_t> capacity_mib;
};

BinSettings bin_settings(const wchar_t* volume_root) {
  BinSettings settings;
  wchar_t volume[64];
  if (!::GetVolumeNameForVolumeMountPointW(volume_root, volume, 64)) return settings;
  // "\\?\Volume{...}\": the settings are kept under the braced part.
  std::wstring_view name(volume);
  auto open = name.find(L'{');
  auto close = name.find(L'}');
  if (open == std::wstring_view::npos || close == std::wstring_view::npos) return settings;
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
                           std::wstring(name.substr(open, close - open + 1));
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"NukeOnDelete", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
      ERROR_SUCCESS)
    settings.deletes_at_once = value != 0;
  size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"MaxCapacity", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
      ERROR_SUCCESS)
    settings.capacity_mib = value;
  return settings;
}

// The bytes of a file, or of every file in a folder. The Recycle Bin takes a
// link or a junction as itself, so what it points at does not count (nor can
// a link back up the tree make the count go round without end).
std::uint64_t entry_size(const std::filesystem::path& path, EntryKind kind) {
  if (kind == EntryKind::File) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (kind != EntryKind::Folder) return 0;
  std::uint64_t total = 0;
  if (auto entries = list_folder(path)) {
    for (const auto& entry : *entries) total += entry_size(entry.path, entry.kind);
  }
  return total;
}

std::uint64_t item_size(const std::filesystem::path& path) {
  auto kind = entry_kind(path);
  return kind ? entry_size(path, *kind) : 0;
}

// The shell deletes outright what its Recycle Bin cannot take, even when asked
// to recycle: on drives without one (removable, network), when the item is
// larger than the bin, and when the bin is set to delete at once. Those are
// refused here, so the item stays where it is.
std::optional<std::string_view> recycle_refusal(const std::filesystem::path& path) {
  wchar_t root[MAX_PATH + 1];
  if (!::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) return std::nullopt;
  switch (::GetDriveTypeW(root)) {
    case DRIVE_REMOVABLE:
    case DRIVE_REMOTE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      return "its drive has no Recycle Bin";
    default:
      break;
  }
  auto settings = bin_settings(root);
  if (settings.deletes_at_once) return "the Recycle Bin of its drive is set to delete files at once";
  if (settings.capacity_mib && item_size(path) > *settings.capacity_mib << 20)
    return "it is larger than the Recycle Bin of its drive can hold";
  SHQUERYRBINFO bin{};
  bin.cbSize = sizeof bin;
  if (FAILED(::SHQueryRecycleBinW(root, &bin))) return "the Recycle Bin of its drive cannot be used";
  return std::nullopt;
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

std::string_view wastebasket_name() { return "Recycle Bin"; }

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path) {
  const std::string shown = win::narrow(path.native());
  if (auto refusal = recycle_refusal(path))
    return std::unexpected(fmt::format("could not move {} to the Recycle Bin: {}", shown, *refusal));
  std::wstring from = path.native();
  from.push_back(L'\0');  // the list's end: a second NUL after the string's own
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
  int r = ::SHFileOperationW(&op);
  if (r != 0)
    return std::unexpected(
        fmt::format("could not move {} to the Recycle Bin (error {:#x})", shown, static_cast<unsigned>(r)));
  if (op.fAnyOperationsAborted) return std::unexpected(fmt::format("the delete of {} was cancelled", shown));
  // A shell that reports success for a move it did not make must not pass.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    return std::unexpected(fmt::format("could not move {} to the Recycle Bin: it is still there", shown));
  return {};
}

}  // namespace velorum::platform
