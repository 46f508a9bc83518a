#pragma once
// The process start on Linux, shared by the launcher and the job's guard.
#include <expected>

#include "platform/process.h"

namespace velorum::platform::detail {

// The process start with its error as the OS's error number, for callers
// that tell errors apart by number. `input`, when given (not in the job),
// becomes the program's standard input instead of the null device.
std::expected<ChildProcess, int> spawn(const ProcessStart& start, bool in_job, int input = -1);

// A start made ready in advance, so that the forked child only has to exec.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;  // none: the parent's working folder
};

// The child's standard streams; -1 keeps the parent's own. `shared` is one
// more descriptor the program inherits as it is (the shared lock), -1 for none.
struct ExecStreams {
  int in = -1;
  int out = -1;
  int err = -1;
  int shared = -1;
};

// Runs in a forked child, so only async-signal-safe calls: default signals,
// a process group of its own (a session of its own when `own_session`), the
// streams and the folder, then the exec. When anything fails, the error
// number goes to `error_fd` and the child ends with 127.
[[noreturn]] void exec_child(const ExecPlan& plan, ExecStreams streams, bool own_session, int error_fd);

// Reports a failure before the exec the way exec_child does.
[[noreturn]] void fail_child(int error_fd, int code);

}  // namespace velorum::platform::detail
