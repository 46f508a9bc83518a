#pragma once
// The one answer of a command call, and the framework's own answer texts.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velorum::launcher::webview {

// Copies share one answer; only the first one sent counts. May be answered
// from any thread.
class Responder {
 public:
  using Send = std::function<void(bool ok, std::string json_text)>;
  explicit Responder(Send send);
  void ok(std::string json_text) const;
  // The text goes to the page as a JSON string; bytes that are not UTF-8
  // arrive as U+FFFD.
  void error(std::string_view text) const;
  bool answered() const;
  // A responder that answers through this one and then runs `after`, once:
  // when it answers, or when its last copy is gone unanswered.
  Responder then(std::function<void()> after) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The answer text for a call that no handler took.
std::string command_not_found_text(std::string_view command);

}  // namespace velorum::launcher::webview
