#pragma once
// The gamepad service: one thread, "kz7-pad", reads the player's pads every
// 16 ms while one is in use (every 50 ms while they rest), keeps the pad status
// and tells the program when it changes, tells it the live state and the
// navigation presses of the active pad, and serves binding captures. While the
// game runs (the active flag is false) it touches no pad at all. `PadService`
// is the handle the rest of the launcher holds.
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
#include <variant>
#include <vector>

#include "controls/capture.h"
#include "controls/pad_live.h"
#include "core/host.h"
#include "platform/gamepads.h"

namespace velorum::controls {

// Whether the service can read pads, how many are open, the active one (the
// lowest id) and why none can be read.
struct PadStatus {
  bool available = false;
  bool connected = false;
  std::uint64_t count = 0;
  std::string error;
  std::string kind;
  std::string name;
  std::optional<std::uint16_t> player_index;
  bool operator==(const PadStatus&) const = default;
};

PadStatus pad_status(bool available, std::uint64_t count, const std::optional<platform::PadInfo>& active,
                     std::string_view error);

// What the pad thread tells the program: the status when it changed, and for
// each reading of the active pad its live state and its navigation presses.
using PadReport = std::variant<PadStatus, PadLive, PadNav>;
using PadHost = core::Host<core::NoShared, PadReport>;
// The pad thread's monotonic clock; tests step their own.
using PadClockFn = std::function<PadClock::time_point()>;

// The last pad status, shared by the handle's copies.
struct PadStatusCell {
  std::mutex mutex;
  PadStatus value;
};

struct PadService {
  PadCommandSender commands;
  std::shared_ptr<PadStatusCell> status;
  // False while a game runs; the pad thread loads it once per tick.
  std::shared_ptr<std::atomic<bool>> active;

  // A copy of the stored status.
  PadStatus current_status() const;
  void set_active(bool value) const { active->store(value); }
};

inline constexpr std::string_view kPadStarting = "starting";
inline constexpr std::string_view kPadThreadNotStarted = "the gamepad thread could not start";

// Stores the status and, given a host, reports it.
void store_pad_status(const PadHost* host, PadStatusCell& cell, const PadStatus& status);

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
  PadLoop(PadService service, PadCommandReceiver& commands, PadSource& source, const PadHost& host,
          PadClockFn now = PadClock::now);
  // One tick's work; answers the sleep before the next one.
  std::chrono::milliseconds tick();

 private:
  std::optional<PadInputs> read_active_pad(const platform::PadInfo& pad);

  PadService service_;
  PadCommandReceiver& commands_;
  PadSource& source_;
  const PadHost& host_;
  PadClockFn now_;
  std::optional<PadStatus> last_sent_;  // none, so the first status always goes out
  bool previous_active_ = true;         // so a first tick that finds a game running pauses
  CaptureSlot capture_;
  PadNavState nav_;
};

// The thread body: starts the source, then runs ticks until the stop is
// requested (the launcher never requests it). When the source cannot start,
// it says so once and only answers captures with the reason from then on.
void pad_service_loop(const PadHost& host, PadSource& source, PadCommandReceiver commands, const PadService& service,
                      const std::stop_token& stop = {}, const PadClockFn& now = PadClock::now);

struct PadServiceOptions {
  // Ends the thread, for tests and benches; the launcher's runs for the
  // process's whole life and is never joined.
  std::stop_token stop;
  // Called on the pad thread once its loop ended and the source is gone.
  std::function<void()> finished;
  // Starts the body on a new detached thread; false when none could start.
  // Tests stand in a start that fails.
  std::function<bool(std::function<void()> body)> start_thread;
  // The pad thread's clock.
  PadClockFn now = PadClock::now;
};

// Starts the detached thread "kz7-pad". Never fails: a thread that cannot
// start leaves the status "the gamepad thread could not start" (stored, not
// sent), and every later command to it is refused, which ends a capture as
// cancelled.
PadService start_pad_service(PadHost host, std::unique_ptr<PadSource> source, PadServiceOptions options = {});

}  // namespace velorum::controls
