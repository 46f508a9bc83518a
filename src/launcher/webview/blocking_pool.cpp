/*
 * Queues tasks for detached workers that share one block of state under a single mutex. spawn
 * either relies on a waiting worker or starts another, up to the limit; work takes tasks from the
 * queue and leaves once the keep-alive passes without one. The workers hold the block by shared
 * pointer, so it outlives the pool object while they run.
 */
#include "launcher/webview/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace velorum::launcher::webview {

struct BlockingPool::Shared {
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  // Workers waiting for a task; `threads` counts these and the busy ones.
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void work(const std::shared_ptr<BlockingPool::Shared>& shared);

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = max_threads;
  shared_->keep_alive = keep_alive;
}

// Running tasks keep the shared part alive and finish on their own; idle
// threads are told to end.
BlockingPool::~BlockingPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

std::expected<void, std::string> BlockingPool::spawn(std::function<void()> task) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  // The queue already holds the new task, and each queued task needs its own idle worker. With one
  // task queued before, 2 idle workers give 2 >= 2 and one is reused; 1 idle gives 1 >= 2 and a
  // thread is started. At the limit the task waits for a worker to come free.
  if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    shared_->wake.notify_one();
    return {};
  }
  // Counted before unlocking, so that concurrent calls cannot together pass the limit.
  ++shared_->threads;
  lock.unlock();
  try {
    std::thread(work, shared_).detach();
  } catch (const std::system_error& e) {
    lock.lock();
    // Takes back the count made before the start. While other workers remain, the task stays
    // queued for them and the call succeeds.
    --shared_->threads;
    if (shared_->threads == 0) {
      shared_->queue.pop_back();
      return std::unexpected(std::string("failed to spawn thread: ") + e.what());
    }
  }
  return {};
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

namespace {

void work(const std::shared_ptr<BlockingPool::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    ++shared->idle;
    const bool woke =
        shared->wake.wait_for(lock, shared->keep_alive, [&] { return !shared->queue.empty() || shared->stopping; });
    --shared->idle;
    // When stopping, a worker leaves only once the queue is empty, so tasks already queued still
    // run.
    if (!woke || shared->queue.empty()) break;
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The task's owner answers for it; the thread stays usable.
    }
    lock.lock();
  }
  --shared->threads;
}

}  // namespace

}  // namespace velorum::launcher::webview
