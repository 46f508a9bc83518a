// A small launcher stand-in for the Windows tests: makes the launcher job and
// starts children in and outside it, takes the single-instance lock and shows
// a window titled as the launcher's, or moves an item to the Recycle Bin in
// an environment of the test's choice, or replaces a file in two halves,
// waiting in between (replace_writer.h). It reports what it did through
// files, then waits to be killed (or ends, when asked); after a minute it
// ends on its own.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/job.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "replace_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace velorum::platform;

void write_whole(const fs::path& path, const std::string& text) {
  auto tmp = path;
  tmp += ".part";
  std::ofstream(tmp) << text;
  fs::rename(tmp, path);
}

// job <folder> <stand_in> <keep|drop|drop-restore> <wait|exit>
int job(const fs::path& folder, const std::string& stand_in, const std::string& lift, const std::string& end) {
  if (!create_launcher_job()) return 3;
  auto child = start_process({.program = stand_in, .args = {"tree", (folder / "grandchild.txt").string()}});
  auto outside = spawn_outside_job({.program = stand_in, .args = {"sleep"}});
  if (!child || !outside) return 4;
  if (lift != "keep" && !drop_job_kill_on_close()) return 5;
  if (lift == "drop-restore" && !restore_job_kill_on_close()) return 6;
  // Report only once the whole family runs, so ending right after is fair.
  for (int i = 0; i < 500 && !fs::exists(folder / "grandchild.txt"); ++i) ::Sleep(20);
  write_whole(folder / "pids.txt", std::to_string(child->id()) + " " + std::to_string(outside->id()));
  if (end == "exit") return 0;
  ::Sleep(60000);
  return 0;
}

// instance <folder> <shown|minimised|hidden>: reports whether it got the lock;
// with it, shows the launcher's window in the given state until killed.
int instance(const fs::path& folder, const std::string& state) {
  bool locked = try_single_instance_lock();
  if (locked) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VelorumTestHost";
    ::RegisterClassW(&window_class);
    HWND window = ::CreateWindowExW(0, L"VelorumTestHost", L"Velorum", WS_OVERLAPPEDWINDOW, 100, 100, 640, 480, nullptr,
                                    nullptr, window_class.hInstance, nullptr);
    if (!window) return 3;
    if (state != "hidden") ::ShowWindow(window, state == "minimised" ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
  }
  write_whole(folder / "locked.txt", locked ? "1" : "0");
  ::SetTimer(nullptr, 0, 60000, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    ::DispatchMessageW(&message);
  }
  return 0;
}

// recycle <item> <result file>: the item moved to the Recycle Bin by a fresh
// process, whose environment the test chose; writes "moved" or the error.
int recycle(const fs::path& item, const fs::path& result) {
  auto moved = move_to_recycle_bin(item);
  write_whole(result, moved ? "moved" : moved.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "job" && argc == 6) return job(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "instance" && argc == 4) return instance(argv[2], argv[3]);
  if (mode == "recycle" && argc == 4) return recycle(argv[2], argv[3]);
  if (mode == "replace-writer" && argc == 5) return test::replace_writer(argv[2], argv[3], argv[4]);
  return 2;
}
