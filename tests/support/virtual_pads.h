#pragma once
// A pad source for tests and benches: SDL3's own, with virtual pads (SDL3's
// virtual joystick driver) that a test plugs in, presses and unplugs. The
// acts are queued from any thread and carried out on the pad thread at the
// start of its next poll, so SDL3 is only ever called there; while the
// service is paused nothing is carried out, and nothing reaches SDL3.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "controls/pad_service.h"
#include "platform/gamepads.h"

namespace velorum::test {

// The queued acts, shared by the test's side and the source.
class PadScript {
 public:
  using Button = platform::VirtualPad::Button;
  using Axis = platform::VirtualPad::Axis;

  // Pads are named by the test: "p1", "p2", ...
  void plug_in(std::string pad, std::string name);
  void unplug(std::string pad);
  void button(std::string pad, Button button, bool down);
  void axis(std::string pad, Axis axis, std::int16_t value);

  // One act as text: "plug <pad> <name...>", "unplug <pad>", "press <pad> <button>",
  // "release <pad> <button>", "axis <pad> <axis> <value>" (buttons A B X Y LB RB
  // Back Start LThumb RThumb DpadUp DpadDown DpadLeft DpadRight; axes LeftX LeftY
  // RightX RightY LeftTrigger RightTrigger). An error for anything else.
  std::expected<void, std::string> queue_line(std::string_view line);

  // Waits until the pad thread carried out every act queued so far.
  bool wait_done(std::chrono::milliseconds timeout);
  // The errors of acts that failed, for a test's message.
  std::string errors() const;

 private:
  friend class VirtualPadSource;
  using Act = std::function<void(std::map<std::string, platform::VirtualPad>&, std::string& errors)>;
  void queue(Act act);
  void run_queued(std::map<std::string, platform::VirtualPad>& pads);

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Act> acts_;
  std::uint64_t queued_ = 0;
  std::uint64_t carried_out_ = 0;
  std::string errors_;
};

class VirtualPadSource final : public controls::PadSource {
 public:
  VirtualPadSource(std::unique_ptr<controls::PadSource> inner, std::shared_ptr<PadScript> script);
  ~VirtualPadSource() override;

  std::expected<void, std::string> start() override;
  void poll() override;
  std::vector<platform::PadInfo> pads() override;
  std::optional<platform::PadState> read(std::uint32_t instance_id) override;

  // Calls made into the source; each one reaches SDL3.
  std::uint64_t calls() const { return calls_->load(); }
  std::shared_ptr<const std::atomic<std::uint64_t>> call_counter() const { return calls_; }

 private:
  std::unique_ptr<controls::PadSource> inner_;
  std::shared_ptr<PadScript> script_;
  std::shared_ptr<std::atomic<std::uint64_t>> calls_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Unplugged before the inner source stops SDL3.
  std::map<std::string, platform::VirtualPad> pads_;
};

}  // namespace velorum::test
