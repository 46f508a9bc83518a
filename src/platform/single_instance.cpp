/*
 * Polls the single-instance lock until a deadline on the steady clock. The first attempt precedes
 * the deadline check, so a zero time-out still tries once.
 */
#include "platform/single_instance.h"

#include <thread>

namespace velorum::platform {

bool wait_single_instance(std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (try_single_instance_lock()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace velorum::platform
