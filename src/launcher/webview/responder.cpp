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
  shared_->send(false,
                nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const { return shared_->answered.load(); }

std::string command_not_found_text(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace velorum::launcher::webview
