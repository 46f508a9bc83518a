#pragma once
// The setup's side of the shared state for the disc tests: a real
// `SetupState` behind one lock, the events it sends and the settings saves.
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disc/setup_run.h"

namespace velorum::test {

struct SentEvent {
  std::string name;
  nlohmann::json payload;
  bool operator==(const SentEvent&) const = default;
};

class TestSetupHost : public disc::SetupHost {
 public:
  disc::SetupState setup;
  std::optional<std::filesystem::path> disc_path;
  core::DataDirs dirs;
  bool moving = false;
  int saves = 0;
  std::expected<void, std::string> requirements;

  void locked(const std::function<void(disc::SetupFields&)>& body) override {
    std::lock_guard hold(state_lock_);
    held_ = true;
    disc::SetupFields fields{setup, disc_path, dirs, moving, [this] { ++saves; }};
    body(fields);
    held_ = false;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard hold(events_lock_);
    events_.push_back({std::string(event), payload});
    under_lock_.push_back(held_);
  }
  std::expected<void, std::string> probe_requirements() override { return requirements; }

  std::vector<SentEvent> events() {
    std::lock_guard hold(events_lock_);
    return events_;
  }
  std::vector<SentEvent> events_named(std::string_view name) {
    std::vector<SentEvent> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Whether each event went out while the state's lock was held.
  std::vector<bool> sent_under_lock() {
    std::lock_guard hold(events_lock_);
    return under_lock_;
  }
  void clear_events() {
    std::lock_guard hold(events_lock_);
    events_.clear();
    under_lock_.clear();
  }
  // A copy of the setup fields, taken under the lock.
  disc::SetupState snapshot() {
    std::lock_guard hold(state_lock_);
    return setup;
  }

 private:
  std::mutex state_lock_;
  std::mutex events_lock_;
  std::atomic<bool> held_ = false;
  std::vector<SentEvent> events_;
  std::vector<bool> under_lock_;
};

}  // namespace velorum::test
