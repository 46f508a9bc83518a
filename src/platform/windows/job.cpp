/*
 * Puts the current process into a job object that ends its processes when the last job handle
 * closes, and lets that rule be lifted and set again. Creation publishes the handle in
 * launcher_job, which the later limit changes read; until then they succeed without doing
 * anything.
 */
#include "platform/job.h"

#include <windows.h>

#include <atomic>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace velorum::platform {
namespace {

std::atomic<HANDLE> launcher_job{nullptr};

constexpr DWORD kNormalLimits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
// Setting limits replaces the whole flag set, so the breakaway flag is repeated here to survive
// the change.
constexpr DWORD kLiftedLimits = JOB_OBJECT_LIMIT_BREAKAWAY_OK;

bool set_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = flags;
  return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) != 0;
}

std::string last_error(std::string_view what) { return fmt::format("{}: {}", what, OsError::last().text()); }

std::expected<void, std::string> apply(DWORD flags) {
  HANDLE job = launcher_job.load();
  if (!job) return {};
  if (!set_limits(job, flags)) return std::unexpected(last_error("job limits"));
  return {};
}

}  // namespace

std::expected<void, std::string> create_launcher_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return std::unexpected(last_error("job object"));
  if (!set_limits(job, kNormalLimits)) {
    // The text is taken before CloseHandle, which could change the last error.
    auto error = last_error("job limits");
    ::CloseHandle(job);
    return std::unexpected(error);
  }
  // Limits are already in place here, so the process never joins a job without them.
  if (!::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
    auto error = last_error("job assignment");
    ::CloseHandle(job);
    return std::unexpected(error);
  }
  // Written once; the handle stays open until the process ends.
  HANDLE none = nullptr;
  launcher_job.compare_exchange_strong(none, job);
  return {};
}

std::expected<void, std::string> drop_job_kill_on_close() { return apply(kLiftedLimits); }
std::expected<void, std::string> restore_job_kill_on_close() { return apply(kNormalLimits); }

}  // namespace velorum::platform
