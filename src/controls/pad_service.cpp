/*
 * Reads the pads on a detached thread and reports what they show to the host. start_pad_service
 * builds the command queue, the status cell and the active flag, then shares the last two between
 * the thread and the returned handle. The thread runs pad_service_loop, which starts the source
 * once and then alternates a sleep with PadLoop::tick. A tick takes commands, checks for the
 * pause, reports a changed status and passes the active pad's reading to the live state, the
 * navigation and the capture. The status is guarded by its mutex and the flag is atomic.
 */
#include "controls/pad_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace velorum::controls {

PadStatus PadService::current_status() const {
  std::lock_guard lock(status->mutex);
  return status->value;
}

// Whether a pad is connected follows from the active pad, not from the count. Without one, the
// kind, name and player index keep their empty defaults.
PadStatus pad_status(bool available, std::uint64_t count, const std::optional<platform::PadInfo>& active,
                     std::string_view error) {
  PadStatus status;
  status.available = available;
  status.connected = active.has_value();
  status.count = count;
  status.error = error;
  if (active) {
    status.kind = active->kind;
    status.name = active->name;
    status.player_index = active->player_index;
  }
  return status;
}

void store_pad_status(const PadHost* host, PadStatusCell& cell, const PadStatus& status) {
  {
    std::lock_guard lock(cell.mutex);
    cell.value = status;
  }
  // Reported after the lock is released, so a host that asks for current_status while handling the
  // report does not lock the same mutex twice.
  if (host) host->report(status);
}

// ---- the loop -----------------------------------------------------------------------

PadLoop::PadLoop(PadService service, PadCommandReceiver& commands, PadSource& source, const PadHost& host,
                 PadClockFn now)
    : service_(std::move(service)), commands_(commands), source_(source), host_(host), now_(std::move(now)) {}

bool pad_at_rest(const PadInputs& inputs) {
  // The limit counts as rest on both sides: 4096 of 32767 is 0.125 of the travel.
  const auto rests = [](std::int16_t axis) { return axis >= -kStickRest && axis <= kStickRest; };
  return std::all_of(inputs.levels.begin(), inputs.levels.end(), [](const auto& level) { return level.second == 0; }) &&
         rests(inputs.left_x) && rests(inputs.left_y) && rests(inputs.right_x) && rests(inputs.right_y);
}

std::chrono::milliseconds next_tick_wait(const std::optional<PadInputs>& reading, const PadNavState& nav,
                                         bool capture_waiting) {
  if (capture_waiting || nav.direction || (reading && !pad_at_rest(*reading))) return kPadTick;
  return kPadIdleTick;
}

// The queue is emptied first, so a capture that has just arrived can use this tick's reading or be
// failed by a pause that begins now.
std::chrono::milliseconds PadLoop::tick() {
  while (auto command = commands_.try_receive()) capture_.handle(std::move(*command));

  if (!service_.active->load()) {
    // Entering the pause: nothing held carries over the game, and a capture
    // waiting now would otherwise wait for the whole game.
    if (previous_active_) {
      nav_.reset();
      capture_.fail(kCapturePaused);
    }
    // Remembered so that the reset and the failed capture above happen once per pause, not on each
    // paused tick.
    previous_active_ = false;
    return kPadTick;
  }
  previous_active_ = true;

  // Must come before the list and the reading, which would otherwise miss the pads' latest news.
  source_.poll();
  const auto pads = source_.pads();
  std::optional<platform::PadInfo> active;
  if (!pads.empty()) {
    // The lowest id is active: of pads 3 and 5 it is 3, and a later pad with a higher id does not
    // take over.
    active = *std::min_element(pads.begin(), pads.end(), [](const platform::PadInfo& a, const platform::PadInfo& b) {
      return a.instance_id < b.instance_id;
    });
  }
  PadStatus status = pad_status(true, pads.size(), active, "");
  // The whole status is compared, so a second pad is reported through the count even when the
  // active pad stays the same.
  if (status != last_sent_) {
    store_pad_status(&host_, *service_.status, status);
    last_sent_ = std::move(status);
  }
  if (!active) {
    // A direction held when the pad went must not carry over to the next pad. A waiting capture is
    // kept and holds the tick short.
    nav_.reset();
    return next_tick_wait(std::nullopt, nav_, capture_.holds_capture());
  }
  const auto reading = read_active_pad(*active);
  // A pad listed but not read is looked at again soon.
  if (!reading) return kPadTick;
  return next_tick_wait(reading, nav_, capture_.holds_capture());
}

std::optional<PadInputs> PadLoop::read_active_pad(const platform::PadInfo& pad) {
  const auto state = source_.read(pad.instance_id);
  // Gone between the list and the read: the next tick's status shows it.
  if (!state) return std::nullopt;
  PadInputs inputs = pressed_source_names(*state);
  host_.report(pad_live(inputs));
  // The clock is read once per reading, and each press goes out as its own report, after the live
  // state.
  for (auto& name : pad_nav_step(nav_, inputs, now_())) host_.report(PadNav{std::move(name)});
  capture_.step(inputs);
  return inputs;
}

void pad_service_loop(const PadHost& host, PadSource& source, PadCommandReceiver commands, const PadService& service,
                      const std::stop_token& stop, const PadClockFn& now) {
  if (auto started = source.start(); !started) {
    // Refers into the start's result, which lives until the end of this branch, so it stays valid
    // through the whole command loop.
    const std::string& reason = started.error();
    host.note(fmt::format("controller input unavailable: {}", reason));
    store_pad_status(&host, *service.status, pad_status(false, 0, std::nullopt, reason));
    // Without pads, a capture can only be told why.
    while (auto command = commands.receive(stop)) {
      // Commands of other kinds are taken from the queue and dropped.
      if (auto* capture = std::get_if<CaptureCommand>(&*command)) {
        std::move(capture->reply).answer(std::unexpected(reason));
      }
    }
    return;
  }
  host.note("controller input: SDL3 gamepad subsystem started");
  PadLoop loop(service, commands, source, host, now);
  std::chrono::milliseconds wait = kPadTick;
  while (!stop.stop_requested()) {
    // The stop is checked between ticks, so it takes effect after the current sleep and the tick
    // that follows it.
    std::this_thread::sleep_for(wait);
    wait = loop.tick();
  }
}

// ---- the thread ---------------------------------------------------------------------

namespace {

// When no thread can be made, the constructor throws and the body is destroyed along with all it
// captured.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// What the thread takes with it.
struct PadThread {
  PadHost host;
  std::unique_ptr<PadSource> source;
  PadCommandReceiver commands;
  PadService service;
  PadServiceOptions options;
};

}  // namespace

PadService start_pad_service(PadHost host, std::unique_ptr<PadSource> source, PadServiceOptions options) {
  PadCommandQueue queue = make_pad_command_queue();
  PadService service{std::move(queue.sender), std::make_shared<PadStatusCell>(),
                     std::make_shared<std::atomic<bool>>(true)};
  // Written without the lock because no other thread has the cell yet.
  service.status->value = pad_status(false, 0, std::nullopt, kPadStarting);

  // Taken out before the options are moved into the thread's data below.
  auto start = options.start_thread ? std::move(options.start_thread) : start_detached;
  // Shared because std::function needs a copyable body, and the source's unique_ptr cannot be
  // copied.
  auto data = std::make_shared<PadThread>(
      PadThread{std::move(host), std::move(source), std::move(queue.receiver), service, std::move(options)});
  const bool started = start([data = std::move(data)]() mutable {
    platform::name_current_thread("kz7-pad");
    // An exception leaving a thread's body would end the whole process.
    try {
      pad_service_loop(data->host, *data->source, std::move(data->commands), data->service, data->options.stop,
                       data->options.now);
    } catch (const std::exception& e) {
      data->host.note(fmt::format("controller input stopped: {}", e.what()));
    } catch (...) {
      data->host.note("controller input stopped by an unknown error");
    }
    // Moved out first, since the reset below destroys the options that hold it; the call then
    // comes after the source is gone.
    auto finished = std::move(data->options.finished);
    data.reset();
    if (finished) finished();
  });
  if (!started) {
    // The body and the queue's receiving end went with the failed start, so
    // every later send is refused.
    store_pad_status(nullptr, *service.status, pad_status(false, 0, std::nullopt, kPadThreadNotStarted));
  }
  return service;
}

}  // namespace velorum::controls
