#pragma once
// The gamepad service: one thread, "kz7-pad", reads the player's pads every
// 16 ms while one is in use (every 50 ms while they rest), keeps the pad status and sends it when it changes, sends the
// live state and the navigation presses of the active pad, and serves binding captures. While the game runs (the active
// flag is false) it touches no pad at all. `PadService` is the handle the rest of the launcher holds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls/capture.h"
#include "controls/pad_live.h"
#include "platform/gamepads.h"

namespace velorum::controls {

// The last pad status, shared by the handle's copies.
struct PadStatusCell {
  std::mutex mutex;
  nlohmann::json value;
};

struct PadService {
  PadCommandSender commands;
  std::shared_ptr<PadStatusCell> status;
  // False while a game runs; the pad thread loads it once per tick.
  std::shared_ptr<std::atomic<bool>> active;

  // A copy of the stored status.
  nlohmann::json current_status() const;
  void set_active(bool value) const { active->store(value); }
};

// The pad status: {available, connected, count, error, kind, name, player_index}.
nlohmann::json pad_status_payload(bool available, std::uint64_t count, const std::optional<platform::PadInfo>& active,
                                  std::string_view error);

inline constexpr std::string_view kPadStarting = "starting";
inline constexpr std::string_view kPadThreadNotStarted = "the gamepad thread could not start";

// What the service reaches outside itself: the page's events, the launcher
// log and the monotonic clock. Called from the pad thread only.
class PadHost {
 public:
  virtual ~PadHost() = default;
  // A failure to send is the host's to ignore.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void log(std::string_view line) = 0;
  virtual PadClock::time_point now() { return PadClock::now(); }
};

// Stores the status and, given a host, sends it as "pad-status".
void emit_pad_status(PadHost* host, PadStatusCell& cell, const nlohmann::json& status);

// What the pad thread reads pads through: SDL3 in the launcher, a scripted
// source in tests. Every call comes from the pad thread.
class PadSource {
 public:
  virtual ~PadSource() = default;
  // Once, first; the error text otherwise.
  virtual std::expected<void, std::string> start() = 0;
  // Takes the pads' news: pads that came and went, and their new states.
  virtual void poll() = 0;
  // The open pads.
  virtual std::vector<platform::PadInfo> pads() = 0;
  // One open pad's reading; none when it cannot be read.
  virtual std::optional<platform::PadState> read(std::uint32_t instance_id) = 0;
};

// SDL3's gamepads.
std::unique_ptr<PadSource> make_sdl_pad_source();

inline constexpr auto kPadTick = std::chrono::milliseconds(16);
// The tick while nothing on the pad is held, no direction repeats and no
// capture waits, also with no pad at all: SDL3 is asked about the pads three
// times less often, and a press is still seen within this time.
inline constexpr auto kPadIdleTick = std::chrono::milliseconds(50);
// Stick axes within this of the centre count as at rest: under the page's
// scroll dead zone (0.2 of the travel) and the navigation's (0.5).
inline constexpr std::int16_t kStickRest = 4096;

// Nothing pressed on the reading, not even part way, and both sticks at rest.
bool pad_at_rest(const PadInputs& inputs);

// The sleep before the next tick: the short tick while the reading is not at
// rest, a direction is held (its repeats keep their timing) or a capture
// waits; the idle tick otherwise, also with no reading (no pad).
std::chrono::milliseconds next_tick_wait(const std::optional<PadInputs>& reading, const PadNavState& nav,
                                         bool capture_waiting);

// The pad thread's own state and one tick of its work, without the tick's
// sleep. Made once SDL3 started; every call comes from the pad thread.
class PadLoop {
 public:
  PadLoop(PadService service, PadCommandReceiver& commands, PadSource& source, PadHost& host);
  // One tick's work; answers the sleep before the next one.
  std::chrono::milliseconds tick();

 private:
  std::optional<PadInputs> read_active_pad(const platform::PadInfo& pad);

  PadService service_;
  PadCommandReceiver& commands_;
  PadSource& source_;
  PadHost& host_;
  nlohmann::json last_sent_ = nullptr;  // so the first status always goes out
  bool previous_active_ = true;         // so a first tick that finds a game running pauses
  CaptureSlot capture_;
  PadNavState nav_;
};

// The thread body: starts the source, then runs ticks until the stop is
// requested (the launcher never requests it). When the source cannot start,
// it says so once and only answers captures with the reason from then on.
void pad_service_loop(PadHost& host, PadSource& source, PadCommandReceiver commands, const PadService& service,
                      const std::stop_token& stop = {});

struct PadServiceOptions {
  // Ends the thread, for tests and benches; the launcher's runs for the
  // process's whole life and is never joined.
  std::stop_token stop;
  // Called on the pad thread once its loop ended and the source is gone.
  std::function<void()> finished;
  // Starts the body on a new detached thread; false when none could start.
  // Tests stand in a start that fails.
  std::function<bool(std::function<void()> body)> start_thread;
};

// Starts the detached thread "kz7-pad". Never fails: a thread that cannot
// start leaves the status "the gamepad thread could not start" (stored, not
// sent), and every later command to it is refused, which ends a capture as
// cancelled.
PadService start_pad_service(std::shared_ptr<PadHost> host, std::unique_ptr<PadSource> source,
                             PadServiceOptions options = {});

}  // namespace velorum::controls
