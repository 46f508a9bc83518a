/*
 * Names threads through functions looked up in kernel32 at run time, and runs a callable on a new
 * thread with a stack size of its own. Naming is best effort: a failure there is dropped, and a
 * name that cannot be read comes back empty.
 */
#include "platform/thread.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace velorum::platform {

namespace {

// SetThreadDescription came with Windows 10 1607; older systems go without
// the name.
void name_thread(HANDLE thread, std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
  if (!found) return;
  const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
  (void)set(thread, win::widen(name).c_str());
}

}  // namespace

void name_current_thread(std::string_view name) { name_thread(::GetCurrentThread(), name); }

std::string current_thread_name() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? ::GetProcAddress(kernel, "GetThreadDescription") : nullptr;
  if (!found) return {};
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(found));
  PWSTR text = nullptr;
  if (FAILED(get(::GetCurrentThread(), &text)) || text == nullptr) return {};
  // Copied out before the system's buffer is freed.
  std::string name = win::narrow(text);
  ::LocalFree(text);
  return name;
}

// Blocks until the body has returned, which is why the new thread can use it by address. A body
// that waits for the calling thread would therefore hang.
std::expected<void, std::string> run_on_own_stack(std::size_t stack_bytes, std::string_view name,
                                                  const std::function<void()>& body) {
  // The flag makes stack_bytes the reserved size, the limit the stack can grow to; without it the
  // number would be the memory committed at the start.
  HANDLE thread = ::CreateThread(
      nullptr, stack_bytes,
      [](LPVOID data) -> DWORD {
        (*static_cast<const std::function<void()>*>(data))();
        return 0;
      },
      const_cast<std::function<void()>*>(&body), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(OsError::last().text());
  name_thread(thread, name);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

}  // namespace velorum::platform
