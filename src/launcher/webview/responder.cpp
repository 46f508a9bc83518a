/*
 * Gives a command call its single answer. Copies share one Shared, whose atomic flag lets the
 * first ok or error through and drops the rest. A responder made by then has a flag of its own
 * and, on answering, claims the parent's too.
 */
#include "launcher/webview/responder.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace velorum::launcher::webview {

struct Responder::Shared {
  Send send;
  std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : shared_(std::make_shared<Shared>()) { shared_->send = std::move(send); }

void Responder::ok(std::string json_text) const {
  if (!shared_->answered.exchange(true)) shared_->send(true, std::move(json_text));
}

void Responder::error(std::string_view text) const {
  if (shared_->answered.exchange(true)) return;
  // The default handler would throw on invalid UTF-8, with the flag already set and nothing sent.
  shared_->send(false,
                nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const { return shared_->answered.load(); }

namespace {

struct RunOnce {
  explicit RunOnce(std::function<void()> f) : run(std::move(f)) {}
  RunOnce(const RunOnce&) = delete;
  RunOnce& operator=(const RunOnce&) = delete;
  ~RunOnce() { fire(); }
  void fire() {
    if (!done.exchange(true) && run) run();
  }
  std::function<void()> run;
  std::atomic<bool> done{false};
};

}  // namespace

Responder Responder::then(std::function<void()> after) const {
  // Once this returns only the new responder's send function holds it, so losing the last copy
  // runs `after`.
  auto once = std::make_shared<RunOnce>(std::move(after));
  return Responder([inner = shared_, once](bool ok, std::string json) {
    if (!inner->answered.exchange(true)) inner->send(ok, std::move(json));
    once->fire();
  });
}

std::string command_not_found_text(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace velorum::launcher::webview
