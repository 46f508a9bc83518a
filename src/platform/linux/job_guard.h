#pragma once
// What the process start needs of the launcher job on Linux.
#include <expected>

#include "platform/linux/spawn.h"

namespace velorum::platform::detail {

// A program that the job's guard started for the launcher. The guard is its
// parent and collects it; when it ends, the guard writes its wait status
// (one int, as waitpid gives it) to the report pipe and closes it.
struct JobChild {
  int pid = -1;
  int pidfd = -1;
  int report_fd = -1;
};

bool launcher_job_exists();

// Starts the plan as a child of the job's guard. Every stream must be an
// open descriptor: the guard holds none of the launcher's. Errors are error
// numbers; ESRCH when there is no job.
std::expected<JobChild, int> start_in_job(const ExecPlan& plan, ExecStreams streams, int error_fd);

}  // namespace velorum::platform::detail
