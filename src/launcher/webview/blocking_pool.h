#pragma once
// The pool that runs blocking work (file dialogs, network requests, waits)
// off the UI thread. A task never waits for another: while fewer than the
// limit run, each task gets a thread of its own; idle threads are reused and
// end after a while without work.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velorum::launcher::webview {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the task; an error only when no thread could be started and none
  // is there to take it. An exception thrown by a task ends that task only.
  std::expected<void, std::string> spawn(std::function<void()> task);

  std::size_t thread_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velorum::launcher::webview
