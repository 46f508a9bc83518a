#pragma once
// The player's gamepads through SDL3: its gamepad and event subsystems, the
// connected pads kept open, their list and one pad's reading. Everything here
// belongs to one thread: SDL3 is started, polled, read and stopped on the
// thread that made the GamepadContext, and only there.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::platform {

// One open pad.
struct PadInfo {
  std::string name;  // "Controller" when SDL3 gives none, or only blanks
  std::string kind;  // SDL3's name for the pad's type; empty when it has none
  std::optional<std::uint16_t> player_index;
  std::uint32_t instance_id = 0;
  bool operator==(const PadInfo&) const = default;
};

// One reading of one pad: the axes as SDL3 reports them (triggers 0 to
// 32767, vertical stick axes positive down), then the fourteen buttons read.
struct PadState {
  std::int16_t left_trigger = 0;
  std::int16_t right_trigger = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  bool a = false;
  bool b = false;
  bool x = false;
  bool y = false;
  bool lb = false;
  bool rb = false;
  bool back = false;
  bool start = false;
  bool lthumb = false;
  bool rthumb = false;
  bool dpad_up = false;
  bool dpad_down = false;
  bool dpad_left = false;
  bool dpad_right = false;
  bool operator==(const PadState&) const = default;
};

// The started library, its gamepad subsystem, the reader of its event queue
// and the open pads. Dropping it closes the pads and stops what it started.
class GamepadContext {
 public:
  struct Started;
  explicit GamepadContext(std::unique_ptr<Started> started);
  GamepadContext(GamepadContext&&) noexcept;
  GamepadContext& operator=(GamepadContext&&) noexcept;
  GamepadContext(const GamepadContext&) = delete;
  GamepadContext& operator=(const GamepadContext&) = delete;
  ~GamepadContext();

  Started& started() const { return *started_; }

 private:
  std::unique_ptr<Started> started_;
};

// Starts SDL3's gamepads and events and opens every pad already connected;
// the error text says which step failed, with SDL3's own reason.
std::expected<GamepadContext, std::string> init_sdl_gamepads();

// SDL3 updates the pads' states, once; then every queued event is taken, and
// a pad added or removed brings the open pads in step with the connected ones.
void poll_gamepad_events(GamepadContext& context);

// The open pads, in ascending instance id.
std::vector<PadInfo> list_gamepads(const GamepadContext& context);

// The pad's buttons and axes; none when no open pad has that id.
std::optional<PadState> read_gamepad_state(const GamepadContext& context, std::uint32_t instance_id);

// A pad that exists only inside this process (SDL3's virtual joystick driver),
// for tests and benches. Made and used on the thread that holds the
// GamepadContext, while it lives; dropping it unplugs the pad.
class VirtualPad {
 public:
  enum class Button { A, B, X, Y, LB, RB, Back, Start, LThumb, RThumb, DpadUp, DpadDown, DpadLeft, DpadRight };
  enum class Axis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

  static std::expected<VirtualPad, std::string> plug_in(std::string_view name);
  VirtualPad(VirtualPad&&) noexcept;
  VirtualPad& operator=(VirtualPad&&) noexcept;
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  ~VirtualPad();

  // Seen by the next poll_gamepad_events.
  void set_button(Button button, bool down);
  // Values as a pad reading gives them: triggers 0 to 32767, sticks -32768 to 32767.
  void set_axis(Axis axis, std::int16_t value);
  std::uint32_t instance_id() const { return id_; }

 private:
  struct Handle;
  VirtualPad(std::uint32_t id, std::unique_ptr<Handle> handle);
  std::uint32_t id_ = 0;
  std::unique_ptr<Handle> handle_;
};

}  // namespace velorum::platform
