#include "platform/single_instance.h"

#include <windows.h>

namespace velorum::platform {

bool try_single_instance_lock() {
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, L"Local\\Velorum.Launcher");
  if (mutex == nullptr || mutex == INVALID_HANDLE_VALUE) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  // Kept open until the process ends: the mutex lives as long as this launcher.
  return true;
}

bool acquire_single_instance_or_focus() {
  if (try_single_instance_lock()) return true;
  HWND window = ::FindWindowW(nullptr, L"Velorum");
  if (window && ::IsWindowVisible(window)) {
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
  }
  return false;
}

// The second launcher finds the window by its title on its own.
void set_window_raise_handler(std::function<void()>) {}

}  // namespace velorum::platform
