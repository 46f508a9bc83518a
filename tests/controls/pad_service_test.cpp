// The gamepad service with a scripted pad source and an injected clock: the
// status and its one event per change, the live state and navigation of the
// active pad, captures, the pause for a game, and the failure modes.
#include "controls/pad_service.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

namespace velorum::controls {
namespace {

using namespace std::chrono_literals;

// Pads that a test plugs in, presses and unplugs between ticks.
class ScriptedPads final : public PadSource {
 public:
  struct Pad {
    platform::PadInfo info;
    platform::PadState state;
    // When false, read() gives nothing for the pad although pads() still lists it: connected, but
    // not readable for some ticks.
    bool readable = true;
  };

  std::expected<void, std::string> start() override {
    ++calls;
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
  void poll() override { ++calls; }
  std::vector<platform::PadInfo> pads() override {
    ++calls;
    std::vector<platform::PadInfo> list;
    for (const auto& [id, pad] : connected) list.push_back(pad.info);
    return list;
  }
  std::optional<platform::PadState> read(std::uint32_t id) override {
    ++calls;
    const auto found = connected.find(id);
    if (found == connected.end() || !found->second.readable) return std::nullopt;
    return found->second.state;
  }

  // Returns a reference through which a test goes on pressing buttons. Map references survive
  // changes to other ids, so it stays valid until its own id is erased. Plugging an id that is
  // already connected overwrites that pad in place.
  Pad& plug(std::uint32_t id, std::string name, std::optional<std::uint16_t> player = std::nullopt) {
    return connected[id] = Pad{{std::move(name), "xbox360", player, id}, {}, true};
  }

  std::map<std::uint32_t, Pad> connected;
  std::optional<std::string> start_error;
  // Counts start, poll, pads and read alike, so an unchanged value proves that the source was left
  // alone. It is a plain int: compare it where the loop is ticked on the test's own thread.
  int calls = 0;
};

// Records what the service tells and logs; its clock is the test's.
class RecordingHost {
 public:
  // A host that tells this recorder; the recorder outlives it.
  PadHost host() {
    PadHost host;
    host.tell = [this](const PadReport& report) {
      std::lock_guard lock(mutex);
      events.push_back(report);
    };
    host.log = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
    return host;
  }
  PadClockFn now() {
    return [this] { return PadClock::time_point{} + clock.load(); };
  }

  // Picks the reports of one variant alternative, in the order told, and returns copies, so the
  // lock is released before a test looks at them. The mutex is not recursive: calling this while
  // holding it would deadlock.
  template <class Record>
  std::vector<Record> told() {
    std::lock_guard lock(mutex);
    std::vector<Record> found;
    for (const auto& report : events) {
      if (const auto* record = std::get_if<Record>(&report)) found.push_back(*record);
    }
    return found;
  }
  std::vector<PadStatus> statuses() { return told<PadStatus>(); }
  std::vector<PadLive> lives() { return told<PadLive>(); }
  std::vector<std::string> nav() {
    std::vector<std::string> names;
    for (const auto& press : told<PadNav>()) names.push_back(press.name);
    return names;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }

  // Guards events and lines. Tests read those two directly only where no pad thread runs: with the
  // loop ticked by hand, or after ServiceRun has ended its thread.
  std::mutex mutex;
  std::vector<PadReport> events;
  std::vector<std::string> lines;
  std::atomic<std::chrono::milliseconds> clock{std::chrono::milliseconds(60000)};
};

// A host of a recorder that the service's thread keeps alive.
PadHost shared_host(const std::shared_ptr<RecordingHost>& recorder) {
  PadHost host;
  // The inner PadHost is built for this one call and holds a bare pointer to the recorder; the
  // captured shared_ptr keeps that pointer valid for as long as the callback exists.
  host.tell = [recorder](const PadReport& report) { recorder->host().report(report); };
  host.log = [recorder](std::string_view line) { recorder->host().note(line); };
  return host;
}

// Builds expected values with pad_status itself. The next test compares its result with fields
// written out by hand, and the later expectations rest on that.
PadStatus status(bool available, std::uint64_t count, std::optional<platform::PadInfo> pad, std::string_view error) {
  return pad_status(available, count, pad, error);
}

TEST(PadStatus, TheActivePadsNameKindAndPlayerIndex) {
  EXPECT_EQ(status(false, 0, std::nullopt, "starting"), (PadStatus{false, false, 0, "starting", "", "", std::nullopt}));
  EXPECT_EQ(status(true, 2, platform::PadInfo{"Pad", "ps5", std::nullopt, 7}, ""),
            (PadStatus{true, true, 2, "", "ps5", "Pad", std::nullopt}));
  EXPECT_EQ(status(true, 1, platform::PadInfo{"Pad", "", 3, 7}, "").player_index, 3);
}

// A null host updates the cell and tells nobody. With a host the same call stores and tells, so
// two stores leave one recorded status.
TEST(PadStatus, StoredWithoutAHostAndSentWithOne) {
  PadStatusCell cell;
  store_pad_status(nullptr, cell, status(false, 0, std::nullopt, "x"));
  EXPECT_EQ(cell.value.error, "x");
  RecordingHost recorder;
  const PadHost host = recorder.host();
  store_pad_status(&host, cell, status(true, 0, std::nullopt, ""));
  EXPECT_EQ(cell.value.available, true);
  EXPECT_EQ(recorder.statuses(), std::vector<PadStatus>{cell.value});
}

// One service's loop, ticked by hand as the pad thread ticks it.
class PadLoopTest : public ::testing::Test {
 protected:
  // The loop is emplaced in the body because it is given pads_, told_ and the clock of host_,
  // which are initialised after service_. As the last member it is destroyed first, before the
  // things it was given.
  PadLoopTest()
      : queue_(make_pad_command_queue()),
        service_{queue_.sender, std::make_shared<PadStatusCell>(), std::make_shared<std::atomic<bool>>(true)} {
    loop_.emplace(service_, queue_.receiver, pads_, told_, host_.now());
  }

  // Moves the clock after the tick, so the first tick runs at the current time and tick n runs (n
  // - 1) * 16 ms later. No real time is spent.
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      loop_->tick();
      host_.clock.store(host_.clock.load() + kPadTick);
    }
  }
  // The request is made in the lambda's capture list, on the calling thread, so successive calls
  // keep their order in the queue. The blocking wait moves to another thread, leaving the test
  // free to tick. A std::async future waits in its destructor, so a test must bring about an
  // answer before the future goes out of scope.
  std::future<CaptureAnswer> capture() {
    return std::async(std::launch::async, [wait = request_capture(&service_.commands)]() mutable {
      return wait_capture_blocking(std::move(wait));
    });
  }
  // Polls without blocking. An answer takes a moment to cross threads, so tests use this to show
  // that none has come and call get() where one is due.
  static bool answered(std::future<CaptureAnswer>& answer) { return answer.wait_for(0s) == std::future_status::ready; }

  PadCommandQueue queue_;
  PadService service_;
  ScriptedPads pads_;
  RecordingHost host_;
  PadHost told_ = host_.host();
  std::optional<PadLoop> loop_;
};

TEST_F(PadLoopTest, NoPadGivesOneStatusAndNoLiveStateOrNavigation) {
  tick(5);
  EXPECT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.statuses(), std::vector<PadStatus>{status(true, 0, std::nullopt, "")});
  EXPECT_EQ(service_.current_status(), status(true, 0, std::nullopt, ""));
}

// The counts go 0, 1, 2, 2, 1, 0. The fourth status differs from the third just in the player
// index, and the fifth names the second pad because the active one is gone. Three ticks follow
// each change of pads, so a repeated status would show up as an extra entry.
TEST_F(PadLoopTest, EveryStatusChangeSendsExactlyOneStatus) {
  tick();
  auto& first = pads_.plug(5, "First", 0);
  tick(3);
  first.state.a = true;  // presses change no status
  tick(3);
  auto& second = pads_.plug(9, "Second", 1);
  second.state.dpad_up = true;
  tick(3);
  pads_.connected.at(5).info.player_index = 2;
  tick(3);
  pads_.connected.erase(5);
  tick(3);
  pads_.connected.erase(9);
  tick(3);
  const platform::PadInfo one{"First", "xbox360", 0, 5}, two{"Second", "xbox360", 1, 9};
  platform::PadInfo moved = one;
  moved.player_index = 2;
  EXPECT_EQ(host_.statuses(), (std::vector<PadStatus>{
                                  status(true, 0, std::nullopt, ""),
                                  status(true, 1, one, ""),
                                  status(true, 2, one, ""),
                                  status(true, 2, moved, ""),
                                  status(true, 1, two, ""),
                                  status(true, 0, std::nullopt, ""),
                              }));
  EXPECT_EQ(service_.current_status(), status(true, 0, std::nullopt, ""));
}

// The higher id is plugged in first and holds two buttons from the start, so choosing by arrival
// or merging the pads would send navigation or show A as pressed.
TEST_F(PadLoopTest, OnlyTheLowestInstanceIdIsReadTheOthersAreCounted) {
  auto& high = pads_.plug(40, "High");
  high.state.a = high.state.dpad_down = true;
  auto& low = pads_.plug(3, "Low");
  tick(3);
  EXPECT_EQ(host_.statuses().back().name, "Low");
  EXPECT_EQ(host_.statuses().back().count, 2u);
  EXPECT_TRUE(host_.nav().empty());
  ASSERT_EQ(host_.lives().size(), 3u);
  EXPECT_EQ(host_.lives().back().sources.at("xinput:A"), 0.0);
  low.state.b = true;
  low.state.left_x = 32767;
  tick();
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"b", "right"}));
  EXPECT_EQ(host_.lives().back().sources.at("xinput:B"), 1.0);
  EXPECT_EQ(host_.lives().back().left.x, 1.0);
}

TEST_F(PadLoopTest, LiveStateOnEveryReadTickAndNavigationRepeatsByTheInjectedClock) {
  auto& pad = pads_.plug(1, "Pad");
  pad.state.dpad_left = true;
  pad.state.a = true;
  // The ticks run from 0 to 624 ms. A held direction repeats after 420 ms and then after 110 ms
  // more: 420 is first reached at 432, 432 + 110 = 542 at 544, and 544 + 110 = 654 lies past the
  // end. That makes three lefts, while the held A is sent once.
  tick(40);  // 640 ms: the first repeat on the tick at 432, the next at 544
  EXPECT_EQ(host_.lives().size(), 40u);
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"a", "left", "left", "left"}));
  // The clock is the injected one: with it standing still nothing repeats.
  host_.clear();
  // Calls the loop directly, because tick() would advance the clock. Time stands at 640 ms, short
  // of the 654 ms at which the next repeat falls due.
  for (int i = 0; i < 20; ++i) loop_->tick();
  EXPECT_TRUE(host_.nav().empty());
  EXPECT_EQ(host_.lives().size(), 20u);
}

TEST(PadTickWait, TheShortTickOnlyWhileSomethingIsHeldOrACaptureWaits) {
  const auto at_rest = pressed_source_names(platform::PadState{});
  auto with = [&](auto change) {
    platform::PadState state;
    change(state);
    return std::optional(pressed_source_names(state));
  };
  PadNavState holding;
  holding.direction = "up";
  struct Case {
    const char* what;
    std::optional<PadInputs> reading;
    PadNavState nav;
    bool capture_waiting;
    std::chrono::milliseconds wait;
  };
  // The rows fix the edges: a stick at exactly kStickRest either way is at rest, one unit more is
  // not. A trigger at 128 is far below the 16384 at which it counts as pressed, yet already asks
  // for the short tick. A repeating direction or a waiting capture asks for it with nothing held,
  // the capture even without a pad.
  const Case cases[] = {
      {"no pad", std::nullopt, {}, false, kPadIdleTick},
      {"a pad at rest", at_rest, {}, false, kPadIdleTick},
      {"sticks drifting near the centre",
       with([](auto& s) {
         s.left_x = kStickRest;
         s.right_y = -kStickRest;
       }),
       {},
       false,
       kPadIdleTick},
      {"a stick past the rest zone", with([](auto& s) { s.right_y = kStickRest + 1; }), {}, false, kPadTick},
      {"a stick pushed the other way", with([](auto& s) { s.left_x = -kStickRest - 1; }), {}, false, kPadTick},
      {"a trigger touched", with([](auto& s) { s.left_trigger = 128; }), {}, false, kPadTick},
      {"a button held", with([](auto& s) { s.a = true; }), {}, false, kPadTick},
      {"a direction still repeating", at_rest, holding, false, kPadTick},
      {"a capture waiting", at_rest, {}, true, kPadTick},
      {"a capture waiting for a pad", std::nullopt, {}, true, kPadTick},
  };
  for (const auto& c : cases) EXPECT_EQ(next_tick_wait(c.reading, c.nav, c.capture_waiting), c.wait) << c.what;
}

TEST_F(PadLoopTest, TickedByItsOwnWaitsAHeldDirectionKeepsItsRepeatTiming) {
  // Lets the loop set its own pace: the clock advances by the wait that each tick returned, not by
  // a fixed step. The last wait may carry it past the span.
  auto run_for = [&](std::chrono::milliseconds span) {
    std::vector<std::chrono::milliseconds> waits;
    for (auto elapsed = 0ms; elapsed < span;) {
      waits.push_back(loop_->tick());
      host_.clock.store(host_.clock.load() + waits.back());
      elapsed += waits.back();
    }
    return waits;
  };
  auto& pad = pads_.plug(1, "Pad");
  for (const auto wait : run_for(500ms)) EXPECT_EQ(wait, kPadIdleTick) << "an untouched pad";
  const auto idle_reads = host_.lives().size();
  EXPECT_EQ(idle_reads, 10u) << "the live state goes out on every read tick, also the slow ones";

  host_.clear();
  pad.state.dpad_left = true;
  for (const auto wait : run_for(640ms)) EXPECT_EQ(wait, kPadTick) << "while the direction is held";
  // As with every tick at 16 ms: at once, then on the ticks at 432 and 544.
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"left", "left", "left"}));

  // The release comes 640 ms after the press, before the repeat due at 654, so the list must stay
  // at three although the clock runs on for 200 ms.
  pad.state.dpad_left = false;
  const auto released = run_for(200ms);
  EXPECT_EQ(released.front(), kPadIdleTick) << "the first tick that finds it released";
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"left", "left", "left"}));
}

TEST_F(PadLoopTest, AnUnplugResetsTheNavigationButAnUnreadableTickDoesNot) {
  auto& pad = pads_.plug(1, "Pad");
  pad.state.x = true;
  tick();
  // The pad is still listed, so these ticks send no live state but keep what was held, and x is
  // not sent again when reading resumes. Two live states remain, one from each side of the gap.
  pad.readable = false;
  tick(3);
  pads_.connected.at(1).readable = true;
  tick();
  EXPECT_EQ(host_.nav(), std::vector<std::string>{"x"});
  EXPECT_EQ(host_.lives().size(), 2u);
  // Two pads: unplugging the active one makes the other active, and what is
  // held goes on being held.
  pads_.plug(2, "Other").state.x = true;
  tick();
  pads_.connected.erase(1);
  tick();
  EXPECT_EQ(host_.nav(), std::vector<std::string>{"x"});
  EXPECT_EQ(host_.statuses().back(), status(true, 1, platform::PadInfo{"Other", "xbox360", {}, 2}, ""));
  // The only pad unplugged: everything is forgotten.
  pads_.connected.clear();
  // This tick without a pad is what clears the held inputs. Without it the loop would find pad 2
  // with x down before and after, and would send nothing new.
  tick();
  pads_.plug(2, "Other").state.x = true;
  tick();
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"x", "x"}));
}

TEST_F(PadLoopTest, ACaptureTakesItsBaselineOnTheFirstReadTickAndAnswersTheNextNewPress) {
  auto answer = capture();
  tick(3);  // no pad: the capture waits, with no time limit
  auto& pad = pads_.plug(1, "Pad");
  pad.state.y = true;  // held when the baseline is taken
  tick();
  pad.state.y = false;
  tick();
  // Y belongs to the baseline, so releasing and pressing it again does not make it new to this
  // capture. Navigation ignores the baseline and sends y twice.
  pad.state.y = true;
  tick();
  EXPECT_FALSE(answered(answer));
  // Half the trigger's travel, the least value that counts as pressed. The trigger answers the
  // capture but sends no navigation, so the list below stays at two.
  pad.state.right_trigger = 16384;
  tick();
  EXPECT_EQ(answer.get(), CaptureAnswer("xinput:RT"));
  // The page still got its navigation and live state for those ticks.
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"y", "y"}));
}

TEST_F(PadLoopTest, ThePauseForAGameAnswersACaptureTouchesNoPadAndSendsNothing) {
  auto& pad = pads_.plug(1, "Pad");
  pad.state.a = true;
  tick(2);
  auto waiting = capture();
  tick(1);  // the baseline
  service_.set_active(false);
  tick();
  EXPECT_EQ(waiting.get(), CaptureAnswer(std::unexpected("controller input is paused while the game runs")));

  host_.clear();
  const int calls = pads_.calls;
  auto during = capture();  // asked for while paused: held until the game ends
  pad.state.b = true;
  pads_.plug(2, "Second");
  tick(30);
  EXPECT_EQ(pads_.calls, calls);
  EXPECT_TRUE(host_.events.empty());
  EXPECT_FALSE(answered(during));
  EXPECT_EQ(service_.current_status().count, 1u);

  // Back: the status is compared with the one before the pause, and what is
  // still held counts as newly pressed.
  service_.set_active(true);
  // This tick also takes the baseline of the capture asked for during the pause. A and B are down
  // at that moment, so neither can answer it, and Start is the first new press.
  tick();
  EXPECT_EQ(host_.statuses(), std::vector<PadStatus>{status(true, 2, pad.info, "")});
  EXPECT_EQ(host_.nav(), (std::vector<std::string>{"a", "b"}));
  pad.state.start = true;
  tick();
  EXPECT_EQ(during.get(), CaptureAnswer("xinput:Start"));
}

// The capture is queued before the loop's first tick. That tick takes it and enters the pause, so
// it ends with the pause's reason instead of being held like one asked for during a pause. Not
// even a first status is sent.
TEST_F(PadLoopTest, AFirstTickThatFindsAGameRunningPauses) {
  auto answer = capture();
  service_.set_active(false);
  pads_.plug(1, "Pad");
  tick(3);
  EXPECT_EQ(answer.get(), CaptureAnswer(std::unexpected("controller input is paused while the game runs")));
  EXPECT_EQ(pads_.calls, 0);
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(PadLoopTest, CommandsAreTakenInArrivalOrderOnEveryTick) {
  auto first = capture();
  auto second = capture();
  // Both requests are queued when this tick runs. The second replaces the first, which ends as
  // cancelled.
  tick();
  EXPECT_EQ(first.get(), CaptureAnswer(std::unexpected("capture cancelled")));
  ASSERT_TRUE(service_.commands.send(CancelCommand{}));
  tick();
  EXPECT_EQ(second.get(), CaptureAnswer(std::unexpected("capture cancelled")));
  // Paused, commands are still taken.
  service_.set_active(false);
  auto third = capture();
  // Queued behind the capture. Taken in the other order, the cancel would find nothing to end and
  // the capture would be left waiting.
  ASSERT_TRUE(service_.commands.send(CancelCommand{}));
  tick();
  EXPECT_EQ(third.get(), CaptureAnswer(std::unexpected("capture cancelled")));
}

// ---- the thread -----------------------------------------------------------------------

// Runs the thread body on a thread the test ends.
struct ServiceRun {
  // Member order matters: `service` is initialised last, because its initialiser calls options(),
  // which uses host, stop and `ended`. The thread may run before the constructor returns, so they
  // must exist by then.
  ServiceRun(std::unique_ptr<PadSource> source, std::shared_ptr<RecordingHost> host_in)
      : host(std::move(host_in)), service(start_pad_service(shared_host(host), std::move(source), options())) {}
  PadServiceOptions options() {
    PadServiceOptions options;
    options.now = host->now();
    options.stop = stop.get_token();
    options.finished = [this] { ended.set_value(); };
    return options;
  }
  // Waits until the thread reports its end; leaving earlier would let it call finished on a
  // destroyed promise. After this, tests read the recorder without its lock.
  ~ServiceRun() {
    stop.request_stop();
    ended.get_future().wait();
  }
  std::stop_source stop;
  std::promise<void> ended;
  std::shared_ptr<RecordingHost> host;
  PadService service;
};

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(PadServiceThread, StartsWithTheStartingStatusAndSendsNothingForIt) {
  auto host = std::make_shared<RecordingHost>();
  std::function<void()> held;
  PadServiceOptions options;
  // Keeps the body without running it and claims success, which freezes the service just before
  // its thread's first step.
  options.start_thread = [&held](std::function<void()> body) {
    held = std::move(body);
    return true;
  };
  const PadService service = start_pad_service(shared_host(host), std::make_unique<ScriptedPads>(), std::move(options));
  EXPECT_EQ(service.current_status(), status(false, 0, std::nullopt, "starting"));
  EXPECT_TRUE(host->events.empty());
  EXPECT_TRUE(service.active->load());
}

TEST(PadServiceThread, AThreadThatCannotStartLeavesItsStatusAndEndsCapturesCancelled) {
  auto host = std::make_shared<RecordingHost>();
  PadServiceOptions options;
  // Refuses to start and drops the body. The capture below is waited for on the test's own thread,
  // so it must end without a pad thread or the test would hang. The reason stands in the status
  // but is neither told nor logged.
  options.start_thread = [](std::function<void()>) { return false; };
  const PadService service = start_pad_service(shared_host(host), std::make_unique<ScriptedPads>(), std::move(options));
  EXPECT_EQ(service.current_status(), status(false, 0, std::nullopt, "the gamepad thread could not start"));
  EXPECT_EQ(wait_capture_blocking(request_capture(&service.commands)),
            CaptureAnswer(std::unexpected("capture cancelled")));
  EXPECT_FALSE(service.commands.send(CancelCommand{}));
  EXPECT_TRUE(host->events.empty());
  EXPECT_TRUE(host->lines.empty());
}

TEST(PadServiceThread, WhenPadsCannotStartItSaysSoOnceAndAnswersEveryCaptureWithTheReason) {
  auto host = std::make_shared<RecordingHost>();
  auto pads = std::make_unique<ScriptedPads>();
  pads->start_error = "SDL3 gamepads did not start: no device access";
  pads->plug(1, "Pad").state.a = true;
  {
    ServiceRun run(std::move(pads), host);
    const auto answer = wait_capture_blocking(request_capture(&run.service.commands));
    EXPECT_EQ(answer, CaptureAnswer(std::unexpected("SDL3 gamepads did not start: no device access")));
    // There is no capture to end, yet the command is accepted and the next capture gets the same
    // reason: the thread goes on serving commands after the failure.
    ASSERT_TRUE(run.service.commands.send(CancelCommand{}));
    EXPECT_EQ(wait_capture_blocking(request_capture(&run.service.commands)), answer);
    // Leaves real time for a repeated status or log line to turn up before the single entries are
    // checked below.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run.service.current_status(), status(false, 0, std::nullopt, answer.error()));
  }
  EXPECT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->statuses(), std::vector<PadStatus>{status(false, 0, std::nullopt,
                                                            "SDL3 gamepads did not "
                                                            "start: no device "
                                                            "access")});
  EXPECT_EQ(host->lines, std::vector<std::string>{"controller input unavailable: SDL3 gamepads did not start: no "
                                                  "device access"});
}

TEST(PadServiceThread, RunsItsTicksOnTheThreadAndLogsItsStart) {
  auto host = std::make_shared<RecordingHost>();
  auto pads = std::make_unique<ScriptedPads>();
  pads->plug(1, "Pad");
  {
    ServiceRun run(std::move(pads), host);
    // Three live states mean that several ticks ran by themselves. The recorder's clock stands
    // still here, so the pace comes from real waits.
    ASSERT_TRUE(eventually([&] { return host->lives().size() >= 3; }));
    EXPECT_EQ(run.service.current_status().connected, true);
  }
  EXPECT_EQ(host->lines, std::vector<std::string>{"controller input: SDL3 gamepad subsystem started"});
  EXPECT_EQ(host->statuses().size(), 1u);
}

}  // namespace
}  // namespace velorum::controls
