#pragma once
// Shared by the Windows tests: the helper programs built beside the test
// program, other processes watched by their id, and windows found by title.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process_info.h"

namespace velorum::platform::test {

// A helper program of the tests (platform_stand_in.exe, ...).
inline std::filesystem::path helper_program(std::string_view name) {
  return current_program_path().value_or(std::filesystem::path()).parent_path() / name;
}

// Another program's process, opened by its id while it runs; ended when the
// watch goes, so a failed test leaves nothing behind.
class ProcessWatch {
 public:
  explicit ProcessWatch(DWORD id) : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id)) {}
  ~ProcessWatch() {
    if (!handle_) return;
    ::TerminateProcess(handle_, 1);
    ::CloseHandle(handle_);
  }
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  bool opened() const { return handle_ != nullptr; }
  bool ends_within(std::chrono::milliseconds time) const {
    return ::WaitForSingleObject(handle_, static_cast<DWORD>(time.count())) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

// Runs the work while it changes the current folder, and puts the folder back.
template <typename Work>
void in_folder(const std::filesystem::path& folder, Work&& work) {
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  work();
  std::filesystem::current_path(before);
}

}  // namespace velorum::platform::test
