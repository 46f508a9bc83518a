#pragma once
// How long work reports how far it got and learns that it should stop. The
// disc copy, downloads, data moves and imports all speak these two types, so a
// caller follows and cancels any of them the same way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace velorum::core {

// One report: the phase under way (a short stable word such as "copying"; the
// receiver maps it to what it shows) and how far through it. `total` is 0 when
// the size of the phase is not known.
struct Progress {
  std::string_view phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  // done / total in [0, 1]; 0 while the total is unknown.
  [[nodiscard]] double fraction() const {
    if (total == 0) return 0.0;
    return done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  }
};

// Called on the working thread; it must be quick and must not throw.
using ProgressFn = std::function<void(const Progress&)>;

inline void report(const ProgressFn& progress, std::string_view phase, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(Progress{phase, done, total});
}

// Shared by whoever starts the work and the work itself. Copies share one flag;
// cancelling is one-way and can be asked from any thread.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const noexcept { flag_->store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool cancelled() const noexcept { return flag_->load(std::memory_order_relaxed); }

  // Two tokens are the same when cancelling one cancels the other.
  [[nodiscard]] bool same_as(const CancelToken& other) const noexcept { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace velorum::core
