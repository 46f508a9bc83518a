#pragma once
// What the process start needs of the launcher job on Linux.
#include <cstdint>

namespace velorum::platform::detail {

// One message to the job's guard process.
struct JobMessage {
  std::int32_t op;
  std::int32_t value;
};
inline constexpr std::int32_t kJobAddGroup = 1;
inline constexpr std::int32_t kJobKillOnClose = 2;

// The launcher's end of the guard's socket, or -1 without a job.
int launcher_job_socket();

}  // namespace velorum::platform::detail
