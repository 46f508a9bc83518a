#pragma once
// What every engine's App::Core holds beside its toolkit's own objects, and
// the part of App that is the same for every engine (engine_core.cpp).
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

  // The labels of the windows that exist, read from any thread.
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> live_windows;

  // Why build() cannot go on with this configuration, before any engine
  // opens its display: built once already, or nothing to show.
  std::optional<std::string> refuse_build(const AppConfig& config) const;
};

}  // namespace velorum::launcher::webview
