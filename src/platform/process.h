#pragma once
// Starting, watching and ending child programs, and looking for running ones.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorum::platform {

class FileLock;

// A file that a child's standard output and error write into.
class OutputFile {
 public:
  // Creates the file, emptying an existing one.
  static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  std::intptr_t native() const { return handle_; }

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// What to start. The program is a path; a bare name is looked up on PATH.
// Arguments go to the program as they are: no shell ever reads them.
struct ProcessStart {
  std::filesystem::path program;
  std::vector<std::string> args;
  // The child's environment: the launcher's, minus these names, then these
  // pairs set in order (a later pair replaces an earlier one).
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::optional<std::filesystem::path> working_dir;
  // Standard input is always the null device; standard output and error go
  // to this file when given, else they are the launcher's own.
  const OutputFile* output = nullptr;
  // A lock the program holds along with the launcher. On Linux the program
  // inherits the lock's descriptor, so the lock lasts until both have let go
  // of it: a program that outlives a killed launcher still holds it. On
  // Windows the job's kill-on-close, kept by the kernel, ends the program with
  // the launcher, and a byte-range lock belongs to one process anyway, so the
  // lock is not handed on there.
  const FileLock* shared_lock = nullptr;
};

// A started child. Dropping it never ends the program; a child never waited
// for is still cleaned up after it ends.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t id() const { return id_; }
  // The exit code once the program has ended, none while it runs.
  std::expected<std::optional<int>, std::string> try_wait();
  std::expected<int, std::string> wait();
  // The exit status as Windows reports it, none while the program runs. On
  // Linux a death by a fault signal reads as the Windows status of the same
  // fault (SIGSEGV as 0xC0000005, ...); an end by terminate() reads as the
  // code it was given, as on Windows.
  std::expected<std::optional<int>, std::string> try_exit_status();
  // The signal that ended the program, once it has ended by one: Linux only,
  // and never for an end by terminate(). The exit status above then stands
  // for the fault in Windows' terms; a message tells this instead.
  std::optional<int> end_signal() const { return end_signal_; }
  // Whether the program is known to have ended, for when its exit status
  // cannot be read; an error when even that cannot be told.
  std::expected<bool, std::string> has_ended() const;
  // Ends the program at once; its exit code then reads as the given one. An
  // already ended program is left as it is.
  std::expected<void, std::string> terminate(int exit_code);

 private:
  friend struct ChildAccess;
  ChildProcess(std::uint32_t id, std::intptr_t handle, std::intptr_t report = -1)
      : id_(id), handle_(handle), report_(report) {}
  void release();
  std::uint32_t id_ = 0;
  std::intptr_t handle_ = -1;
  // Where a backend that does not collect the child itself reads its end
  // from; -1 when the handle gives it.
  std::intptr_t report_ = -1;
  std::optional<int> exit_code_;
  std::optional<int> exit_status_;
  std::optional<int> end_signal_;
  std::optional<int> terminated_with_;
};

// A signal that ended a program, in words: "signal 11, a memory access
// fault". Only Linux ends programs by signals.
std::string end_signal_text(int signal);

// Starts the program inside the launcher job. The error is the system's text
// of why it could not start (the program missing, not executable, ...).
std::expected<ChildProcess, std::string> start_process(const ProcessStart& start);

// Starts the program outside the launcher job, so it outlives the launcher.
std::expected<ChildProcess, std::string> spawn_outside_job(const ProcessStart& start);

// Hands a file, folder or web address to the desktop's opener (the shell on
// Windows, xdg-open on Linux) without waiting for it. What it opens outlives
// the launcher.
std::expected<void, std::string> open_with_desktop(std::string_view target);

// True when a running program's file name equals one of the names, ASCII
// letter case ignored; also true when the running programs cannot be listed.
bool any_process_running(std::span<const std::string> names);

// True when a running process of this user holds the file or folder, or
// anything in it: on Linux a process whose program, working folder or an
// open file lies there; on Windows a file there that cannot be opened for
// writing (a running program, a file open without write sharing) or a folder
// that cannot be opened for deleting (a process's working folder), for
// sharing. Also true when that cannot be found out.
bool held_by_a_process(const std::filesystem::path& path);

}  // namespace velorum::platform
