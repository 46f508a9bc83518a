#pragma once
// What every engine's App::Core holds beside its toolkit's own objects, and
// the part of App that is the same for every engine (engine_core.cpp).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "launcher/webview/app.h"
#include "launcher/webview/blocking_pool.h"

namespace velorum::launcher::webview {

struct EngineCore {
  StateRegistry states;
  BlockingPool pool;
  SetupHook setup;
  WindowEventHandler window_events;
  InvokeHandler invoke;
  AppConfig config;
  std::thread::id main_thread;
  bool built = false;
  int exit_code = 0;
  bool exit_asked = false;
  // The calls handed over and not answered yet (App::calls_waiting).
  std::shared_ptr<std::atomic<std::size_t>> calls_waiting = std::make_shared<std::atomic<std::size_t>>(0);

  // The labels of the windows that exist, read from any thread.
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> live_windows;

  // Why build() cannot go on with this configuration, before any engine
  // opens its display: built once already, or nothing to show.
  std::optional<std::string> refuse_build(const AppConfig& config) const;

  // Keeps the code of the first exit asked for, on the loop's thread: a later
  // one (the window closing behind a quit from the tray) must not replace it
  // before the loop has ended. False when an exit was asked for already.
  bool keep_exit_code(int code);
};

}  // namespace velorum::launcher::webview
