// The launcher as it ships, with one difference: its pads are SDL3's virtual
// gamepads, which exist only inside the process that made them, so the
// end-to-end tests and the idle bench drive them through this program's
// standard input, one act a line (see support/virtual_pads.h). Each act is
// carried out on the pad thread at its next poll; "done: <act>" on standard
// output says when. With VELORUM_TEST_PAD_START_ERROR set, the pads do not
// start and that text is the reason.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/startup.h"
#include "support/virtual_pads.h"

namespace velorum::launcher {
const webview::PageTable& page_table();
}

namespace {

using namespace velorum;

class FailingPads final : public controls::PadSource {
 public:
  explicit FailingPads(std::string reason) : reason_(std::move(reason)) {}
  std::expected<void, std::string> start() override { return std::unexpected(reason_); }
  void poll() override {}
  std::vector<platform::PadInfo> pads() override { return {}; }
  std::optional<platform::PadState> read(std::uint32_t) override { return std::nullopt; }

 private:
  std::string reason_;
};

void follow_standard_input(std::shared_ptr<test::PadScript> script) {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    if (auto queued = script->queue_line(line); !queued) {
      std::printf("refused: %s\n", queued.error().c_str());
    } else if (script->wait_done(std::chrono::seconds(30))) {
      const std::string errors = script->errors();
      std::printf("%s: %s\n", errors.empty() ? "done" : "failed", errors.empty() ? line.c_str() : errors.c_str());
    } else {
      std::printf("not carried out: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto script = std::make_shared<test::PadScript>();
  launcher::PadSourceMaker pads = [script]() -> std::unique_ptr<controls::PadSource> {
    if (const char* reason = std::getenv("VELORUM_TEST_PAD_START_ERROR")) return std::make_unique<FailingPads>(reason);
    return std::make_unique<test::VirtualPadSource>(controls::make_sdl_pad_source(), script);
  };
  std::thread(follow_standard_input, script).detach();
  const int code = launcher::run_launcher(args, launcher::page_table(), std::move(pads));
  std::fflush(nullptr);
  std::quick_exit(code);
}
