#pragma once
// The setup's side of the shared state for the disc tests: a real
// `SetupState` behind one lock, the reports it tells, the lines it logs (to
// the real log in `dirs`, as the program writes them) and the settings saves.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "disc/setup_run.h"

namespace velorum::test {

class TestSetupHost {
 public:
  disc::SetupState setup;
  std::optional<std::filesystem::path> disc_path;
  core::DataDirs dirs;
  bool moving = false;
  int saves = 0;
  std::expected<void, std::string> requirements;

  // The host the setup is handed; it refers to this object.
  disc::SetupHost host() {
    return {.locked = [this](const std::function<void(disc::SetupFields&)>& step) { locked(step); },
            .tell = [this](const disc::SetupReport& report) { tell(report); },
            .log = [this](std::string_view line) { log(line); }};
  }
  disc::RequirementProbe probe() {
    return [this] { return requirements; };
  }

  std::vector<disc::SetupReport> reports() {
    std::lock_guard hold(reports_lock_);
    return reports_;
  }
  // The reports of one kind, in order.
  template <class Report>
  std::vector<Report> reports_of() {
    std::vector<Report> out;
    for (const auto& report : reports()) {
      if (const auto* one = std::get_if<Report>(&report)) out.push_back(*one);
    }
    return out;
  }
  // Whether each report went out while the state's lock was held.
  std::vector<bool> told_under_lock() {
    std::lock_guard hold(reports_lock_);
    return under_lock_;
  }
  // Whether each log line was written while the state's lock was held.
  std::vector<bool> logged_under_lock() {
    std::lock_guard hold(reports_lock_);
    return logged_under_lock_;
  }
  void clear_reports() {
    std::lock_guard hold(reports_lock_);
    reports_.clear();
    under_lock_.clear();
    logged_under_lock_.clear();
  }
  // A copy of the setup fields, taken under the lock.
  disc::SetupState snapshot() {
    std::lock_guard hold(state_lock_);
    return setup;
  }

 private:
  void locked(const std::function<void(disc::SetupFields&)>& step) {
    std::lock_guard hold(state_lock_);
    held_ = true;
    disc::SetupFields fields{setup, disc_path, dirs, moving, [this] { ++saves; }};
    step(fields);
    held_ = false;
  }
  void tell(const disc::SetupReport& report) {
    std::lock_guard hold(reports_lock_);
    reports_.push_back(report);
    under_lock_.push_back(held_);
  }
  void log(std::string_view line) {
    {
      std::lock_guard hold(reports_lock_);
      logged_under_lock_.push_back(held_);
    }
    core::append_log_line(dirs, line);
  }

  std::mutex state_lock_;
  std::mutex reports_lock_;
  std::atomic<bool> held_ = false;
  std::vector<disc::SetupReport> reports_;
  std::vector<bool> under_lock_;
  std::vector<bool> logged_under_lock_;
};

}  // namespace velorum::test
