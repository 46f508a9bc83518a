/*
 * Turns pad acts, given as method calls or text lines, into queued functions that run later
 * against a map of virtual pads. PadScript only stores an act; VirtualPadSource::poll runs the
 * stored ones on its own thread and then polls the inner source. The mutex covers the queue, the
 * two counts and the error text, but not the pads, which belong to the caller of run_queued. A
 * test queues acts, calls wait_done while something else polls, then reads errors.
 */
#include "support/virtual_pads.h"

#include <array>
#include <charconv>
#include <sstream>
#include <utility>
#include <vector>

namespace velorum::test {

namespace {

using Button = platform::VirtualPad::Button;
using Axis = platform::VirtualPad::Axis;

constexpr std::array<std::pair<std::string_view, Button>, 14> kButtons = {{
    {"A", Button::A},
    {"B", Button::B},
    {"X", Button::X},
    {"Y", Button::Y},
    {"LB", Button::LB},
    {"RB", Button::RB},
    {"Back", Button::Back},
    {"Start", Button::Start},
    {"LThumb", Button::LThumb},
    {"RThumb", Button::RThumb},
    {"DpadUp", Button::DpadUp},
    {"DpadDown", Button::DpadDown},
    {"DpadLeft", Button::DpadLeft},
    {"DpadRight", Button::DpadRight},
}};

constexpr std::array<std::pair<std::string_view, Axis>, 6> kAxes = {{
    {"LeftX", Axis::LeftX},
    {"LeftY", Axis::LeftY},
    {"RightX", Axis::RightX},
    {"RightY", Axis::RightY},
    {"LeftTrigger", Axis::LeftTrigger},
    {"RightTrigger", Axis::RightTrigger},
}};

template <class T, std::size_t N>
std::optional<T> named(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view name) {
  for (const auto& [text, value] : table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// The pad of the act, or an error noted for the test.
platform::VirtualPad* find_pad(std::map<std::string, platform::VirtualPad>& pads, const std::string& pad,
                               std::string& errors) {
  const auto found = pads.find(pad);
  if (found != pads.end()) return &found->second;
  errors += "no virtual pad '" + pad + "'\n";
  return nullptr;
}

}  // namespace

// The count grows under the same lock as the queue, so wait_done never sees an act without its
// number.
void PadScript::queue(Act act) {
  std::lock_guard lock(mutex_);
  acts_.push_back(std::move(act));
  ++queued_;
}

void PadScript::plug_in(std::string pad, std::string name) {
  queue([pad = std::move(pad), name = std::move(name)](auto& pads, std::string& errors) {
    auto plugged = platform::VirtualPad::plug_in(name);
    if (!plugged) {
      errors += plugged.error() + "\n";
      return;
    }
    // A pad already held under this key is replaced; a failed plug-in returns earlier and leaves
    // it in place.
    pads.insert_or_assign(pad, std::move(*plugged));
  });
}

void PadScript::unplug(std::string pad) {
  queue([pad = std::move(pad)](auto& pads, std::string& errors) {
    if (pads.erase(pad) == 0) errors += "no virtual pad '" + pad + "'\n";
  });
}

void PadScript::button(std::string pad, Button button, bool down) {
  queue([pad = std::move(pad), button, down](auto& pads, std::string& errors) {
    if (auto* found = find_pad(pads, pad, errors)) found->set_button(button, down);
  });
}

void PadScript::axis(std::string pad, Axis axis, std::int16_t value) {
  queue([pad = std::move(pad), axis, value](auto& pads, std::string& errors) {
    if (auto* found = find_pad(pads, pad, errors)) found->set_axis(axis, value);
  });
}

// Malformed lines are refused here and queue nothing, while an unknown pad is only noticed when
// the act runs and then shows up in errors().
std::expected<void, std::string> PadScript::queue_line(std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string verb, pad;
  words >> verb >> pad;
  if (verb.empty() || pad.empty()) return std::unexpected("an act needs a verb and a pad: " + std::string(line));
  if (verb == "plug") {
    std::string name;
    // The name is the rest of the line, so "plug p1 My Pad" gives "My Pad" with its space kept.
    std::getline(words >> std::ws, name);
    plug_in(pad, name);
    return {};
  }
  if (verb == "unplug") {
    unplug(pad);
    return {};
  }
  std::string which;
  words >> which;
  if (verb == "press" || verb == "release") {
    const auto found = named(kButtons, which);
    if (!found) return std::unexpected("no button '" + which + "'");
    button(pad, *found, verb == "press");
    return {};
  }
  if (verb == "axis") {
    const auto found = named(kAxes, which);
    std::string number;
    words >> number;
    int value = 0;
    const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Parsing into an int lets 40000 be refused by the range test instead of wrapping in the cast
    // below. The end test refuses "12x", and a missing number fails in from_chars.
    if (!found || failed != std::errc() || end != number.data() + number.size() || value < -32768 || value > 32767) {
      return std::unexpected("no axis value in: " + std::string(line));
    }
    axis(pad, *found, static_cast<std::int16_t>(value));
    return {};
  }
  return std::unexpected("no act '" + verb + "'");
}

void PadScript::run_queued(std::map<std::string, platform::VirtualPad>& pads) {
  std::deque<Act> acts;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue at once lets the acts run without the lock, so other threads can go
    // on queueing; what they add waits for the next call.
    acts.swap(acts_);
  }
  if (acts.empty()) return;
  std::string errors;
  for (auto& act : acts) act(pads, errors);
  {
    std::lock_guard lock(mutex_);
    // Count and errors change together after the whole batch, so once wait_done returns true,
    // errors() holds the messages of the acts it waited for.
    carried_out_ += acts.size();
    errors_ += errors;
  }
  done_.notify_all();
}

bool PadScript::wait_done(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The target is fixed at the call: with 3 acts queued it waits for a count of 3, and acts queued
  // later do not prolong it. With nothing outstanding it returns true at once; on timeout, false.
  const std::uint64_t target = queued_;
  return done_.wait_for(lock, timeout, [&] { return carried_out_ >= target; });
}

std::string PadScript::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

VirtualPadSource::VirtualPadSource(std::unique_ptr<controls::PadSource> inner, std::shared_ptr<PadScript> script)
    : inner_(std::move(inner)), script_(std::move(script)) {}

// The body runs before any member is destroyed, so the virtual pads go while the inner source
// still exists.
VirtualPadSource::~VirtualPadSource() { pads_.clear(); }

std::expected<void, std::string> VirtualPadSource::start() {
  ++*calls_;
  return inner_->start();
}

void VirtualPadSource::poll() {
  ++*calls_;
  // Acts come before the inner poll, so a change made by an act is already in place when the inner
  // source polls.
  script_->run_queued(pads_);
  inner_->poll();
}

std::vector<platform::PadInfo> VirtualPadSource::pads() {
  ++*calls_;
  return inner_->pads();
}

std::optional<platform::PadState> VirtualPadSource::read(std::uint32_t instance_id) {
  ++*calls_;
  return inner_->read(instance_id);
}

}  // namespace velorum::test
