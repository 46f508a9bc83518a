/*
 * Forwards App operations that need no toolkit to the state in EngineCore, and decides whether a
 * build may go ahead and which exit code is kept.
 */
#include "launcher/webview/engine_core.h"

#include <utility>

namespace velorum::launcher::webview {

std::optional<std::string> EngineCore::refuse_build(const AppConfig& config) const {
  if (built) return "the application is built already";
  if (!config.pages) return "the application has no page files";
  return std::nullopt;
}

bool EngineCore::keep_exit_code(int code) {
  if (exit_asked) return false;
  exit_asked = true;
  exit_code = code;
  return true;
}

StateRegistry& App::states() const { return engine().states; }

std::expected<void, std::string> App::spawn_blocking(std::function<void()> task) const {
  return engine().pool.spawn(std::move(task));
}

std::size_t App::calls_waiting() const { return core_ ? engine().calls_waiting->load() : 0; }

Responder App::waiting_call(Responder responder) const {
  if (!core_) return responder;
  // The callback holds the counter itself and not the core, so an answer that comes after the core
  // is gone still has a live count to lower. Without a core there is nothing to count, and the
  // responder goes back unchanged.
  auto waiting = engine().calls_waiting;
  waiting->fetch_add(1);
  return responder.then([waiting] { waiting->fetch_sub(1); });
}

void App::set_setup_hook(SetupHook hook) const { engine().setup = std::move(hook); }
void App::set_window_event_handler(WindowEventHandler handler) const { engine().window_events = std::move(handler); }
void App::set_invoke_handler(InvokeHandler handler) const { engine().invoke = std::move(handler); }

}  // namespace velorum::launcher::webview
