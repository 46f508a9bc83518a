// The pad source of the launcher: SDL3's gamepads, through the platform glue.
#include <optional>

#include "controls/pad_service.h"
#include "platform/gamepads.h"

namespace velorum::controls {

namespace {

// Exists before SDL does, so the context is optional and stays empty when start fails. The other
// calls use it without a check: they are valid only after start has succeeded.
class SdlPadSource final : public PadSource {
 public:
  std::expected<void, std::string> start() override {
    auto context = platform::init_sdl_gamepads();
    if (!context) return std::unexpected(std::move(context.error()));
    context_.emplace(std::move(*context));
    return {};
  }
  void poll() override { platform::poll_gamepad_events(*context_); }
  std::vector<platform::PadInfo> pads() override { return platform::list_gamepads(*context_); }
  std::optional<platform::PadState> read(std::uint32_t instance_id) override {
    return platform::read_gamepad_state(*context_, instance_id);
  }

 private:
  // Owns the context, so it is destroyed together with this source.
  std::optional<platform::GamepadContext> context_;
};

}  // namespace

std::unique_ptr<PadSource> make_sdl_pad_source() { return std::make_unique<SdlPadSource>(); }

}  // namespace velorum::controls
