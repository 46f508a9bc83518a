#pragma once
// What every engine's App::Core holds beside its toolkit's own objects.
#include <mutex>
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
};

}  // namespace velorum::launcher::webview
