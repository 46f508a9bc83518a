/*
 * Makes directory links for tests and takes them away again. On Windows each attempt first goes
 * through the native call for the asked kind; when that leaves no reparse point and the process
 * runs under Wine, the host's ln makes the link instead. Removal follows the same split, with the
 * host's rm under Wine. PlantedLinks keeps no list of what it planted: its destructor walks the
 * folder tree it was given and removes each link it finds there. The list of usable kinds comes
 * from planting one of each in a temporary folder, once per process.
 */
#include "support/planted_link.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#endif

#include "platform/file_moves.h"
#include "support/temp_dir.h"

namespace velorum::test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

bool under_wine() {
  static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Call this straight after the failing call: a later Windows call may replace the thread's error
// code.
std::string last_error() { return "Windows error " + std::to_string(::GetLastError()); }

bool is_reparse_point(const fs::path& path) {
  // The attributes are those of the link itself, not of its target. A missing path gives
  // INVALID_FILE_ATTRIBUTES, which has every bit set, so without the first test below it would
  // pass for a reparse point.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The reparse data of a mount point (a junction) as the file system takes it;
// the user-mode headers do not declare it.
struct MountPointData {
  DWORD tag;
  WORD data_length;  // from substitute_offset to the end of the names
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  WCHAR names[1];
};
// data_length does not count these bytes, so the size handed to DeviceIoControl is their sum.
constexpr DWORD kHeaderBytes = 8;  // tag, data_length and reserved

std::expected<void, std::string> make_junction(const fs::path& link, const fs::path& target) {
  const std::wstring print = fs::absolute(target).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  const std::size_t name_bytes = (substitute.size() + print.size() + 2) * sizeof(WCHAR);
  // The vector starts zeroed, which leaves reserved and substitute_offset at 0. Both names follow
  // the fixed fields, each with its terminator. For the target C:\t the print name has 4
  // characters and the substitute name 8, so name_bytes is (8 + 4 + 2) * 2 = 28, data_length 36,
  // substitute_length 16, print_offset 18 and print_length 8. The lengths leave the terminators
  // out; print_offset steps over the first one.
  std::vector<char> buffer(sizeof(MountPointData) + name_bytes);
  auto* data = reinterpret_cast<MountPointData*>(buffer.data());
  data->tag = IO_REPARSE_TAG_MOUNT_POINT;
  data->data_length = static_cast<WORD>(4 * sizeof(WORD) + name_bytes);
  data->substitute_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  data->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->print_length = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::memcpy(data->names, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(data->names + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(WCHAR));

  if (!::CreateDirectoryW(link.c_str(), nullptr)) return std::unexpected(last_error());
  // Opening a directory needs the backup flag; the reparse flag opens the entry itself rather than
  // following it.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned = 0;
  const bool set = handle != INVALID_HANDLE_VALUE &&
                   ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data, kHeaderBytes + data->data_length, nullptr,
                                     0, &returned, nullptr);
  // Taken before the cleanup below, whose own calls could overwrite the error code.
  const std::string error = set ? std::string() : last_error();
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  if (set) return {};
  ::RemoveDirectoryW(link.c_str());
  return std::unexpected(error);
}

std::expected<void, std::string> make_symbolic_link(const fs::path& link, const fs::path& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, for developer mode
  // The target is made absolute because a relative one would be resolved from the link's folder,
  // not from the working folder.
  if (!::CreateSymbolicLinkW(link.c_str(), fs::absolute(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged))
    return std::unexpected(last_error());
  return {};
}

// The host's name of a path under Wine.
std::expected<std::string, std::string> host_name(const fs::path& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(found));
  if (convert == nullptr) return std::unexpected("not under Wine");
  char* name = convert(fs::absolute(path).c_str());
  if (name == nullptr) return std::unexpected("no host name for " + path.string());
  // Copied first, since the buffer belongs to the process heap and is freed next.
  std::string text = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// The same for a link: its folder's name and its own name as it is, so that
// the link is not looked through.
std::expected<std::string, std::string> host_name_of_link(const fs::path& link) {
  auto folder = host_name(fs::absolute(link).parent_path());
  if (!folder) return folder;
  return *folder + "/" + link.filename().string();
}

std::wstring widen(const std::string& text) {
  // One wide character per byte is enough room: UTF-8 never turns into more UTF-16 units than it
  // has bytes. The string is then cut to the count written, or to empty when nothing was
  // converted.
  std::wstring wide(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return wide;
}

// Wine starts a Linux program as it is: the host's own tools make and remove
// what Wine's Windows calls cannot. Wine gives no exit code for such a
// program, so the caller waits for what it should do instead: `done`.
std::expected<void, std::string> run_host_tool(const std::wstring& program, const std::vector<std::string>& args,
                                               const std::function<bool()>& done) {
  // Each argument is quoted because paths may hold spaces, as the probe's "symbolic link" does.
  // Quotes inside an argument are not escaped, so callers must pass none.
  std::wstring command = L"\"" + program + L"\"";
  for (const auto& arg : args) command += L" \"" + widen(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return std::unexpected(last_error());
  ::WaitForSingleObject(process.hProcess, 30'000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Polls for up to 100 * 50 ms = 5 seconds after the wait on the process; the check after the
  // loop also counts a result that appeared during the last sleep.
  for (int wait = 0; wait < 100 && !done(); ++wait) ::Sleep(50);
  if (!done()) return std::unexpected("the host's " + fs::path(program).filename().string() + " did not do it");
  return {};
}

std::expected<void, std::string> make_host_link(const fs::path& link, const fs::path& target) {
  auto from = host_name(target);
  auto at = host_name_of_link(link);
  if (!from || !at) return std::unexpected(from ? at.error() : from.error());
  // ln would put the new link inside an existing directory of that name, so nothing may be left at
  // the link's path by then.
  return run_host_tool(L"Z:\\bin\\ln", {"-s", *from, *at}, [&] { return is_reparse_point(link); });
}

void remove_link(const fs::path& link) {
  if (!under_wine()) {
    ::RemoveDirectoryW(link.c_str());
    return;
  }
  if (auto at = host_name_of_link(link)) {
    (void)run_host_tool(L"Z:\\bin\\rm", {"-f", *at},
                        [&] { return platform::entry_kind(link) == platform::EntryKind::Missing; });
  }
}

#else

void remove_link(const fs::path& link) {
  std::error_code ignored;
  // Removes the symbolic link itself and does not follow it.
  fs::remove(link, ignored);
}

#endif

}  // namespace

std::string_view link_kind_name(LinkKind kind) { return kind == LinkKind::Junction ? "junction" : "symbolic link"; }

std::expected<void, std::string> plant_link(const fs::path& link, const fs::path& target, LinkKind kind) {
#ifdef _WIN32
  auto made = kind == LinkKind::Junction ? make_junction(link, target) : make_symbolic_link(link, target);
  // A reported success is not enough: the entry must really be a reparse point, or the Wine
  // fallback gets its turn.
  if (made && is_reparse_point(link)) return {};
  if (!under_wine()) return made ? std::unexpected("no reparse point was made") : made;
  return make_host_link(link, target);
#else
  (void)kind;  // a junction is Windows' own; Linux has symbolic links alone
  std::error_code ec;
  // The target is stored as given, so a relative one is resolved from the link's folder.
  fs::create_directory_symlink(target, link, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
#endif
}

const std::vector<LinkKind>& link_kinds() {
  static const std::vector<LinkKind> kinds = [] {
#ifdef _WIN32
    std::vector<LinkKind> found;
    TempDir dir;
    fs::create_directories(dir / "target");
    for (const auto kind : {LinkKind::Symbolic, LinkKind::Junction}) {
      // Declared after the temporary folder and inside the loop, so the probe's link is gone
      // before the next round and before the folder is removed.
      PlantedLinks links(dir.path());
      if (links.plant(dir / std::string(link_kind_name(kind)), dir / "target", kind)) found.push_back(kind);
    }
    return found;
#else
    return std::vector<LinkKind>{LinkKind::Symbolic};
#endif
  }();
  return kinds;
}

void fill_player_folder(const fs::path& folder) {
  write_text(folder / "notes.txt", "the player's own");
  write_text(folder / "_children.txt", "BASCUS-90000R0001\n");
  write_text(folder / "Replays" / "BASCUS-90000R0001" / "data.bin", std::string(3000, 'r'));
}

bool folder_links_removable() {
#ifdef _WIN32
  return !under_wine();
#else
  return true;
#endif
}

std::expected<void, std::string> PlantedLinks::plant(const fs::path& link, const fs::path& target, LinkKind kind) {
  // Nothing is recorded here: a link planted outside within_ is not removed by the destructor.
  return plant_link(link, target, kind);
}

namespace {

void remove_links_below(const fs::path& folder) {
  auto entries = platform::list_folder(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // A link is removed but never entered, so the walk stays out of the target's contents. A
    // folder that cannot be listed is skipped.
    if (entry.kind == platform::EntryKind::Link) remove_link(entry.path);
    if (entry.kind == platform::EntryKind::Folder) remove_links_below(entry.path);
  }
}

}  // namespace

PlantedLinks::~PlantedLinks() { remove_links_below(within_); }

}  // namespace velorum::test
