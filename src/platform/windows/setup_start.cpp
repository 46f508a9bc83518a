#include "platform/setup_start.h"

#include <windows.h>
// These build on the types of windows.h.
#include <objbase.h>
#include <shellapi.h>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/windows/spawn.h"
#include "platform/windows/wide.h"

namespace velorum::platform {
namespace {

std::wstring parameter_text(const std::vector<std::string>& arguments) {
  return win::widen(setup_parameter_text(arguments));
}

}  // namespace

std::expected<void, std::uint32_t> start_setup_elevated(const HeldProgram& held,
                                                        const std::vector<std::string>& arguments) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::filesystem::path& setup = held.path();
  const std::wstring params = parameter_text(arguments);
  const std::wstring folder = setup.parent_path().native();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the shell's own: it would block this thread until
  // answered, and the caller reports the failure itself. The process handle
  // asked for makes the call return only once the elevated process exists,
  // which is as long as the caller holds the file unchangeable: the prompt
  // may wait for minutes while the file must not change.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = setup.c_str();
  info.lpParameters = arguments.empty() ? nullptr : params.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) {
    if (info.hProcess) ::CloseHandle(info.hProcess);
    return {};
  }
  auto result = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(::GetLastError()));
  // A Win32 code wrapped as an HRESULT is reported as the code itself.
  if ((result >> 16) == 0x8007) return std::unexpected(result & 0xFFFF);
  return std::unexpected(result);
}

std::expected<void, std::string> start_setup_direct(const std::filesystem::path& setup,
                                                    const std::vector<std::string>& arguments) {
  std::wstring command_line = win::quote_argument(setup.native());
  if (!arguments.empty()) command_line += L" " + parameter_text(arguments);
  auto child = win::create_process({.program = setup}, std::move(command_line), CREATE_BREAKAWAY_FROM_JOB);
  if (!child) return std::unexpected(OsError(static_cast<int>(child.error())).text());
  return {};
}

std::expected<void, std::string> start_setup_via_explorer(const std::filesystem::path& setup) {
  return open_with_desktop(win::narrow(setup.native()));
}

}  // namespace velorum::platform
