#pragma once
// The launcher job: every program the launcher starts in it ends when the
// launcher ends, however the launcher ends.
#include <expected>
#include <string>

namespace velorum::platform {

// Makes the job with kill-on-close and puts the launcher into it. Errors:
// "job object: {}", "job limits: {}", "job assignment: {}".
std::expected<void, std::string> create_launcher_job();

// Lift and put back kill-on-close (around a launcher update). Without a job
// both succeed doing nothing. Error: "job limits: {}".
std::expected<void, std::string> drop_job_kill_on_close();
std::expected<void, std::string> restore_job_kill_on_close();

}  // namespace velorum::platform
