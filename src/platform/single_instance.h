#pragma once
// One launcher per desktop session, and the way a second launcher brings the
// first one's window forward.
#include <chrono>
#include <functional>

namespace velorum::platform {

// True when this process now holds the single-instance lock, which it keeps
// until it ends. A lock that cannot be made at all also gives true, so the
// launcher still starts.
bool try_single_instance_lock();

// True when the lock was acquired. Otherwise the other launcher is asked to
// bring its window forward (it does so only while the window is visible).
bool acquire_single_instance_or_focus();

// Tries at once and then after every interval until the lock is held (true)
// or the time-out has passed (false). Never brings another window forward.
bool wait_single_instance(std::chrono::milliseconds timeout, std::chrono::milliseconds interval);

// The lock holder's answer to another launcher's request: bring the main
// window forward when it is visible. Runs on a platform thread, so the
// handler hands the work to the UI thread itself. Without the lock, or on a
// system where the second launcher finds the window on its own, it is unused.
void set_window_raise_handler(std::function<void()> raise);

}  // namespace velorum::platform
