#include "platform/process.h"

#include <windows.h>
// These build on the types of windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/command_line.h"
#include "platform/file_moves.h"
#include "platform/os_error.h"
#include "platform/windows/spawn.h"
#include "platform/windows/wide.h"

namespace velorum::platform {

struct ChildAccess {
  static ChildProcess make(std::uint32_t id, HANDLE process) {
    return ChildProcess(id, reinterpret_cast<std::intptr_t>(process));
  }
};

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::unexpected<std::string> os_error(DWORD code) { return std::unexpected(OsError(static_cast<int>(code)).text()); }

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The launcher's environment, minus the removed names, plus the set pairs in
// order; names compare without letter case, as Windows does.
std::wstring environment_block(const ProcessStart& start) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  auto name_of = [](std::wstring_view entry) {
    // Entries such as "=C:=C:\dir" keep their leading '=' as part of the name.
    auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq);
  };
  auto drop = [&](std::wstring_view name) {
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(name_of(e), name); });
  };
  for (const auto& name : start.env_remove) drop(win::widen(name));
  for (const auto& [name, value] : start.env_set) {
    drop(win::widen(name));
    entries.push_back(win::widen(name) + L"=" + win::widen(value));
  }
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// A copy of the handle that the child may inherit; the launcher's own stays private.
std::expected<HANDLE, DWORD> inheritable(HANDLE source) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return std::unexpected(::GetLastError());
  return copy;
}

// The child's standard output or error: a copy of the output file's handle, or
// of the launcher's own stream. A launcher without that stream (a windowed
// program) gives none; an output file that cannot be handed on fails the start.
std::expected<HANDLE, DWORD> child_stream(const ProcessStart& start, DWORD own) {
  if (!start.output) {
    HANDLE h = ::GetStdHandle(own);
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    return inheritable(h).value_or(nullptr);
  }
  if (start.output->native() == -1) return std::unexpected(static_cast<DWORD>(ERROR_INVALID_HANDLE));
  return inheritable(handle_of(start.output->native()));
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

namespace win {

std::wstring quote_argument(std::wstring_view arg) { return quote_command_line_argument(arg); }

std::expected<ChildProcess, DWORD> create_process(const ProcessStart& start, std::wstring command_line, DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (null_in.h == INVALID_HANDLE_VALUE) return std::unexpected(::GetLastError());
  auto out_copy = child_stream(start, STD_OUTPUT_HANDLE);
  if (!out_copy) return std::unexpected(out_copy.error());
  Handle out(*out_copy);
  auto err_copy = child_stream(start, STD_ERROR_HANDLE);
  if (!err_copy) return std::unexpected(err_copy.error());
  Handle err(*err_copy);

  // Only these handles reach the child, whatever else is inheritable now.
  std::vector<HANDLE> handles{null_in.h};
  for (HANDLE h : {out.h, err.h})
    if (h) handles.push_back(h);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::byte> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(::GetLastError());
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype(&::DeleteProcThreadAttributeList)>
      attribute_guard(attributes, ::DeleteProcThreadAttributeList);
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
    return std::unexpected(::GetLastError());

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = null_in.h;
  info.StartupInfo.hStdOutput = out.h;
  info.StartupInfo.hStdError = err.h;
  info.lpAttributeList = attributes;

  std::wstring env = environment_block(start);
  std::wstring dir = start.working_dir ? start.working_dir->native() : std::wstring();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                        start.working_dir ? dir.c_str() : nullptr, &info.StartupInfo, &pi))
    return std::unexpected(::GetLastError());
  ::CloseHandle(pi.hThread);
  return ChildAccess::make(pi.dwProcessId, pi.hProcess);
}

}  // namespace win

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return os_error(::GetLastError());
  return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

OutputFile::~OutputFile() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

void ChildProcess::release() {
  if (handle_ != -1) ::CloseHandle(handle_of(std::exchange(handle_, -1)));
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  if (exit_code_ || handle_ == -1) return exit_code_;
  DWORD wait = ::WaitForSingleObject(handle_of(handle_), 0);
  if (wait == WAIT_TIMEOUT) return std::optional<int>();
  DWORD code = 0;
  if (wait != WAIT_OBJECT_0 || !::GetExitCodeProcess(handle_of(handle_), &code)) return os_error(::GetLastError());
  exit_code_ = static_cast<int>(code);
  exit_status_ = exit_code_;
  return exit_code_;
}

std::expected<std::optional<int>, std::string> ChildProcess::try_exit_status() { return try_wait(); }

// Windows ends no program by a signal; the text is here for the one interface.
std::string end_signal_text(int signal) { return fmt::format("signal {}", signal); }

std::expected<bool, std::string> ChildProcess::has_ended() const {
  if (exit_code_) return true;
  if (handle_ == -1) return os_error(ERROR_INVALID_HANDLE);
  const DWORD wait = ::WaitForSingleObject(handle_of(handle_), 0);
  if (wait == WAIT_FAILED) return os_error(::GetLastError());
  return wait == WAIT_OBJECT_0;
}

std::expected<int, std::string> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (handle_ == -1) return os_error(ERROR_INVALID_HANDLE);
  if (::WaitForSingleObject(handle_of(handle_), INFINITE) != WAIT_OBJECT_0) return os_error(::GetLastError());
  auto code = try_wait();
  if (!code) return std::unexpected(code.error());
  return code->value_or(0);
}

std::expected<void, std::string> ChildProcess::terminate(int exit_code) {
  if (exit_code_ || handle_ == -1) return {};
  if (!::TerminateProcess(handle_of(handle_), static_cast<UINT>(exit_code))) {
    DWORD error = ::GetLastError();
    if (::WaitForSingleObject(handle_of(handle_), 0) == WAIT_OBJECT_0) return {};
    return os_error(error);
  }
  terminated_with_ = exit_code;
  return {};
}

namespace {

std::expected<ChildProcess, std::string> start_with_flags(const ProcessStart& start, DWORD flags) {
  std::wstring command_line = win::quote_argument(start.program.native());
  for (const auto& arg : start.args) command_line += L" " + win::quote_argument(win::widen(arg));
  auto child = win::create_process(start, std::move(command_line), flags);
  if (!child) return os_error(child.error());
  return std::move(*child);
}

}  // namespace

std::expected<ChildProcess, std::string> start_process(const ProcessStart& start) {
  return start_with_flags(start, CREATE_NO_WINDOW);
}

std::expected<ChildProcess, std::string> spawn_outside_job(const ProcessStart& start) {
  return start_with_flags(start, CREATE_BREAKAWAY_FROM_JOB);
}

std::expected<void, std::string> open_with_desktop(std::string_view target) {
  // By its full path: a bare name would be looked up in the launcher's own
  // folder and the current folder first.
  wchar_t folder[MAX_PATH];
  UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return os_error(length == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW);
  auto explorer = std::filesystem::path(std::wstring(folder, length)) / L"explorer.exe";
  auto child = start_process({.program = explorer, .args = {std::string(target)}});
  if (!child) return std::unexpected(child.error());
  return {};
}

bool any_process_running(std::span<const std::string> names) {
  std::vector<std::string> wanted;
  for (const auto& n : names) wanted.push_back(lower_ascii(n));
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  Handle guard(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // A listing that fails or breaks off counts as a match, as one that cannot
  // be taken does: better to wait than to move files under a running game.
  if (!::Process32FirstW(snapshot, &entry)) return ::GetLastError() != ERROR_NO_MORE_FILES;
  do {
    std::wstring_view file(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
    if (std::find(wanted.begin(), wanted.end(), lower_ascii(win::narrow(file))) != wanted.end()) return true;
  } while (::Process32NextW(snapshot, &entry));
  return ::GetLastError() != ERROR_NO_MORE_FILES;
}

namespace {

// Windows tells a holder by its sharing: a running program's image cannot
// be opened for writing, nor a process's working folder for deleting.
bool held_item(const std::filesystem::path& item, bool folder) {
  HANDLE h = ::CreateFileW(item.c_str(), folder ? DELETE : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return false;
}

// A link or a junction is not walked through: what it points at lies
// elsewhere, and removing the link itself never waits on its target's users.
bool held_entry(const std::filesystem::path& path, EntryKind kind) {
  if (kind == EntryKind::Missing || kind == EntryKind::Link) return false;
  if (kind != EntryKind::Folder) return held_item(path, false);
  if (held_item(path, true)) return true;
  auto entries = list_folder(path);
  if (!entries) return true;
  return std::ranges::any_of(*entries, [](const FolderEntry& entry) { return held_entry(entry.path, entry.kind); });
}

}  // namespace

bool held_by_a_process(const std::filesystem::path& path) {
  auto kind = entry_kind(path);
  return !kind || held_entry(path, *kind);
}

}  // namespace velorum::platform
