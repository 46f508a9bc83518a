// The one file that speaks to SDL3: its gamepads, read on the pad thread.
#include <SDL3/SDL.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/gamepads.h"
#include "platform/gamepads_os.h"

namespace velorum::platform {

// Every function that takes a GamepadContext works on this one record. It has no destructor of its
// own, so its pads are closed and its subsystems ended only where stop is called on it.
struct GamepadContext::Started {
  // What this context started, so that it stops only that.
  bool library = false;
  bool gamepads = false;
  bool events = false;
  // Keyed by instance id and never holding a null handle. The map owns the handles, and its key
  // order is the order in which list_gamepads returns the pads.
  std::map<std::uint32_t, SDL_Gamepad*> open;
};

namespace {

std::string sdl_error() { return SDL_GetError(); }

void close_all(std::map<std::uint32_t, SDL_Gamepad*>& open) {
  for (auto& [id, pad] : open) SDL_CloseGamepad(pad);
  open.clear();
}

// Undoes init_sdl_gamepads in reverse, closing the pads while their subsystem still runs. The
// emptied map and cleared flags make a second call do nothing.
void stop(GamepadContext::Started& started) {
  close_all(started.open);
  if (started.events) SDL_QuitSubSystem(SDL_INIT_EVENTS);
  if (started.gamepads) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  if (started.library) SDL_Quit();
  started.events = started.gamepads = started.library = false;
}

// Opens the pads newly connected and closes the ones gone. A pad that will not
// open is left out and tried again at the next refresh.
void refresh_open_pads(GamepadContext::Started& started) {
  std::set<std::uint32_t> listed;
  int count = 0;
  // The array belongs to the caller and must be freed. A null one leaves `listed` empty, so the
  // loop below closes every open pad.
  if (SDL_JoystickID* ids = SDL_GetGamepads(&count)) {
    listed.insert(ids, ids + std::max(count, 0));
    SDL_free(ids);
  }
  // With pads 3 and 5 open and 5 and 7 listed, 3 is closed here, 5 keeps its handle and 7 is
  // opened below. The iterator must come from erase, since the erased one is no longer valid.
  for (auto it = started.open.begin(); it != started.open.end();) {
    if (listed.contains(it->first)) {
      ++it;
    } else {
      SDL_CloseGamepad(it->second);
      it = started.open.erase(it);
    }
  }
  for (const std::uint32_t id : listed) {
    if (started.open.contains(id)) continue;
    if (SDL_Gamepad* pad = SDL_OpenGamepad(id)) started.open.emplace(id, pad);
  }
}

// Null and the empty text count as blank too: all_of is true over no characters.
bool blank(const char* text) {
  if (!text) return true;
  return std::all_of(text, text + std::char_traits<char>::length(text),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

PadInfo info_of(std::uint32_t id, SDL_Gamepad* pad) {
  PadInfo info;
  const char* name = SDL_GetGamepadName(pad);
  info.name = blank(name) ? std::string("Controller") : std::string(name);
  int type = SDL_GetGamepadType(pad);
  // A type outside 1 to 10 is looked up as 0, SDL3's unknown type. A null answer then becomes an
  // empty kind, as a std::string must not be made from null.
  if (type < 1 || type > 10) type = 0;
  const char* kind = SDL_GetGamepadStringForType(static_cast<SDL_GamepadType>(type));
  info.kind = kind ? kind : "";
  const int player = SDL_GetGamepadPlayerIndex(pad);
  // SDL3 gives -1 for a pad without a player number, which leaves the field empty, while 0 stays a
  // real index.
  if (player >= 0) info.player_index = static_cast<std::uint16_t>(player);
  info.instance_id = id;
  return info;
}

}  // namespace

GamepadContext::GamepadContext(std::unique_ptr<Started> started) : started_(std::move(started)) {}
GamepadContext::GamepadContext(GamepadContext&&) noexcept = default;
// Written out because a defaulted assignment would free the old Started without closing its pads
// or ending its subsystems.
GamepadContext& GamepadContext::operator=(GamepadContext&& other) noexcept {
  if (this != &other) {
    if (started_) stop(*started_);
    started_ = std::move(other.started_);
  }
  return *this;
}
// A context that was moved from holds null, so what it started is stopped once, by its new holder.
GamepadContext::~GamepadContext() {
  if (started_) stop(*started_);
}

std::expected<GamepadContext, std::string> init_sdl_gamepads() {
  // SDL3 would otherwise turn SIGINT and SIGTERM into quit events that this
  // reader throws away, and the launcher would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The reader updates the pads itself once a poll; SDL3's event pump would
  // otherwise make a second pass over every joystick driver on each poll.
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
  detail::hold_gamepad_libraries();
  auto started = std::make_unique<GamepadContext::Started>();
  // SDL_WasInit(0) returns the mask of all subsystems running. Zero means that nothing in the
  // process has started one yet; otherwise the library is left for whoever did.
  if (SDL_WasInit(0) == 0) {
    if (!SDL_Init(0)) return std::unexpected(fmt::format("SDL3 did not start: {}", sdl_error()));
    started->library = true;
  }
  if (SDL_WasInit(SDL_INIT_GAMEPAD) == 0) {
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
      // The reason is copied before stop runs, because the SDL3 calls in there may replace the
      // last error.
      std::string text = fmt::format("SDL3 gamepads did not start: {}", sdl_error());
      stop(*started);
      return std::unexpected(std::move(text));
    }
    started->gamepads = true;
  }
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
    if (!SDL_InitSubSystem(SDL_INIT_EVENTS)) {
      std::string text = fmt::format("SDL3 events did not start: {}", sdl_error());
      stop(*started);
      return std::unexpected(std::move(text));
    }
    started->events = true;
  }
  refresh_open_pads(*started);
  return GamepadContext(std::move(started));
}

void poll_gamepad_events(GamepadContext& context) {
  // With automatic updates turned off by the hint, this call is what reads the devices. It comes
  // before the queue is drained, so that the events it raises are taken in the same poll.
  SDL_UpdateGamepads();
  bool plugged = false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    // Only a flag is kept, so several pads plugged in at once cost one refresh, which compares
    // whole lists and needs no ids from the events.
    if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED) plugged = true;
  }
  if (!plugged) return;
  refresh_open_pads(context.started());
  // A pad opened now reads as it is held, not as it rests.
  SDL_UpdateGamepads();
}

std::vector<PadInfo> list_gamepads(const GamepadContext& context) {
  std::vector<PadInfo> pads;
  for (const auto& [id, pad] : context.started().open) pads.push_back(info_of(id, pad));
  return pads;
}

// Reads what the last SDL_UpdateGamepads stored and updates nothing itself, so readings taken
// between two polls of the context show the same moment.
std::optional<PadState> read_gamepad_state(const GamepadContext& context, std::uint32_t instance_id) {
  const auto& open = context.started().open;
  const auto found = open.find(instance_id);
  if (found == open.end()) return std::nullopt;
  SDL_Gamepad* pad = found->second;
  const auto axis = [pad](SDL_GamepadAxis which) { return SDL_GetGamepadAxis(pad, which); };
  const auto button = [pad](SDL_GamepadButton which) { return SDL_GetGamepadButton(pad, which); };
  PadState state;
  state.left_trigger = axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
  state.right_trigger = axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
  state.left_x = axis(SDL_GAMEPAD_AXIS_LEFTX);
  state.left_y = axis(SDL_GAMEPAD_AXIS_LEFTY);
  state.right_x = axis(SDL_GAMEPAD_AXIS_RIGHTX);
  state.right_y = axis(SDL_GAMEPAD_AXIS_RIGHTY);
  // SDL3 names the face buttons by place: `a` is the bottom one, `b` the right, `x` the left and
  // `y` the top, whatever letters are printed on the pad.
  state.a = button(SDL_GAMEPAD_BUTTON_SOUTH);
  state.b = button(SDL_GAMEPAD_BUTTON_EAST);
  state.x = button(SDL_GAMEPAD_BUTTON_WEST);
  state.y = button(SDL_GAMEPAD_BUTTON_NORTH);
  state.lb = button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
  state.rb = button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
  state.back = button(SDL_GAMEPAD_BUTTON_BACK);
  state.start = button(SDL_GAMEPAD_BUTTON_START);
  state.lthumb = button(SDL_GAMEPAD_BUTTON_LEFT_STICK);
  state.rthumb = button(SDL_GAMEPAD_BUTTON_RIGHT_STICK);
  state.dpad_up = button(SDL_GAMEPAD_BUTTON_DPAD_UP);
  state.dpad_down = button(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  state.dpad_left = button(SDL_GAMEPAD_BUTTON_DPAD_LEFT);
  state.dpad_right = button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
  return state;
}

// ---- virtual pads -------------------------------------------------------------------

struct VirtualPad::Handle {
  // Kept on the heap with the handle, so the text whose pointer SDL3 is given stays at its address
  // when the VirtualPad is moved.
  std::string name;
  SDL_Joystick* joystick = nullptr;
};

namespace {

// Indexed by the value of VirtualPad::Button, so both must keep the same order: Button::X is 2 and
// finds SDL_GAMEPAD_BUTTON_WEST.
constexpr SDL_GamepadButton kVirtualButtons[] = {
    SDL_GAMEPAD_BUTTON_SOUTH,       SDL_GAMEPAD_BUTTON_EAST,          SDL_GAMEPAD_BUTTON_WEST,
    SDL_GAMEPAD_BUTTON_NORTH,       SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
    SDL_GAMEPAD_BUTTON_BACK,        SDL_GAMEPAD_BUTTON_START,         SDL_GAMEPAD_BUTTON_LEFT_STICK,
    SDL_GAMEPAD_BUTTON_RIGHT_STICK, SDL_GAMEPAD_BUTTON_DPAD_UP,       SDL_GAMEPAD_BUTTON_DPAD_DOWN,
    SDL_GAMEPAD_BUTTON_DPAD_LEFT,   SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
};
// In the order of VirtualPad::Axis, which indexes it: Axis::LeftTrigger is 4.
constexpr SDL_GamepadAxis kVirtualAxes[] = {
    SDL_GAMEPAD_AXIS_LEFTX,  SDL_GAMEPAD_AXIS_LEFTY,        SDL_GAMEPAD_AXIS_RIGHTX,
    SDL_GAMEPAD_AXIS_RIGHTY, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER,
};

}  // namespace

VirtualPad::VirtualPad(std::uint32_t id, std::unique_ptr<Handle> handle) : id_(id), handle_(std::move(handle)) {}
VirtualPad::VirtualPad(VirtualPad&& other) noexcept : id_(other.id_), handle_(std::move(other.handle_)) {}
VirtualPad& VirtualPad::operator=(VirtualPad&& other) noexcept {
  if (this != &other) {
    // Takes over the pad held so far and unplugs it at the end of this block, through the
    // destructor.
    VirtualPad gone(std::move(*this));
    id_ = other.id_;
    handle_ = std::move(other.handle_);
  }
  return *this;
}
// The joystick is closed before its device is detached. A pad that was moved from still has its id
// but no handle, and must not unplug the device now held by another.
VirtualPad::~VirtualPad() {
  if (!handle_) return;
  SDL_CloseJoystick(handle_->joystick);
  SDL_DetachVirtualJoystick(id_);
}

std::expected<VirtualPad, std::string> VirtualPad::plug_in(std::string_view name) {
  auto handle = std::make_unique<Handle>();
  handle->name = std::string(name);
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  // As many raw axes and buttons as SDL3 has gamepad constants, so that set_button and set_axis
  // can pass such a constant as the raw index.
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = handle->name.c_str();
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  if (id == 0) return std::unexpected(fmt::format("the virtual pad could not be plugged in: {}", sdl_error()));
  handle->joystick = SDL_OpenJoystick(id);
  if (!handle->joystick) {
    std::string text = fmt::format("the virtual pad could not be opened: {}", sdl_error());
    // No VirtualPad owns the device yet, so no destructor would detach it.
    SDL_DetachVirtualJoystick(id);
    return std::unexpected(std::move(text));
  }
  // Made before the triggers are set, because set_axis works through the handle. From here on, the
  // destructor does the cleaning up. A trigger left at raw 0 would read as half pressed, 16383.
  VirtualPad pad(id, std::move(handle));
  // A trigger's axis rests at the bottom of its travel.
  pad.set_axis(Axis::LeftTrigger, 0);
  pad.set_axis(Axis::RightTrigger, 0);
  return pad;
}

void VirtualPad::set_button(Button button, bool down) {
  SDL_SetJoystickVirtualButton(handle_->joystick, kVirtualButtons[static_cast<int>(button)], down);
}

void VirtualPad::set_axis(Axis axis, std::int16_t value) {
  std::int32_t raw = value;
  if (axis == Axis::LeftTrigger || axis == Axis::RightTrigger) {
    // SDL3 scales a trigger's raw axis, -32768 to 32767, down to 0 to 32767,
    // dropping the remainder: the least raw value that reads as this one.
    const std::int64_t level = std::clamp<std::int32_t>(value, 0, 32767);
    // The division rounds up. Level 1 gives 98301 / 32767 = 3, so raw -32765, which SDL3 scales
    // back to 1, where -32766 would read as 0. Level 0 gives -32768 and level 32767 gives 32767.
    raw = static_cast<std::int32_t>((level * 65535 + 32766) / 32767) - 32768;
  }
  SDL_SetJoystickVirtualAxis(handle_->joystick, kVirtualAxes[static_cast<int>(axis)],
                             static_cast<std::int16_t>(std::clamp<std::int32_t>(raw, -32768, 32767)));
}

}  // namespace velorum::platform
