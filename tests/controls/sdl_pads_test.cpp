// The gamepad service on its real thread "kz7-pad" over SDL3, with SDL3's
// virtual gamepads plugged in, pressed and unplugged on that thread.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "controls/pad_service.h"
#include "platform/thread.h"
#include "support/virtual_pads.h"

namespace velorum::controls {
namespace {

using namespace std::chrono_literals;
using Button = platform::VirtualPad::Button;
using Axis = platform::VirtualPad::Axis;

// Records what the service tells and logs, and on which thread.
class Host {
 public:
  // Runs on the service's thread while the test reads from its own, hence the lock. The thread's
  // name is kept so that TearDown can check where the reports came from.
  void tell(const PadReport& report) {
    std::lock_guard lock(mutex_);
    events_.push_back(report);
    threads_.insert(platform::current_thread_name());
  }
  void log(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }

  template <class Record>
  std::vector<Record> told() const {
    std::lock_guard lock(mutex_);
    std::vector<Record> found;
    for (const auto& report : events_) {
      if (const auto* record = std::get_if<Record>(&report)) found.push_back(*record);
    }
    return found;
  }
  std::vector<PadStatus> statuses() const { return told<PadStatus>(); }
  std::vector<PadLive> lives() const { return told<PadLive>(); }
  std::vector<std::string> nav() const {
    std::vector<std::string> names;
    for (const auto& press : told<PadNav>()) names.push_back(press.name);
    return names;
  }
  // Counts reports of all kinds, so the pause test notices a stray live state as well as a status.
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::set<std::string> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Moves just when a test stores a new time, so repeats do not depend on how fast the machine
  // runs.
  std::atomic<std::chrono::milliseconds> clock{std::chrono::milliseconds(100000)};

 private:
  mutable std::mutex mutex_;
  std::vector<PadReport> events_;
  std::vector<std::string> lines_;
  std::set<std::string> threads_;
};

// The service's host and clock over a recorder the thread keeps alive.
PadHost host_of(const std::shared_ptr<Host>& recorder) {
  PadHost host;
  host.tell = [recorder](const PadReport& report) { recorder->tell(report); };
  host.log = [recorder](std::string_view line) { recorder->log(line); };
  return host;
}
PadClockFn clock_of(const std::shared_ptr<Host>& recorder) {
  return [recorder] { return PadClock::time_point{} + recorder->clock.load(); };
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One service over SDL3 with its virtual pads; the thread is ended, and SDL3
// stopped on it, before the next test.
class SdlPads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = std::make_unique<test::VirtualPadSource>(make_sdl_pad_source(), script_);
    // Fetched before the source is moved into the service, after which the test no longer holds
    // it.
    calls_ = source->call_counter();
    PadServiceOptions options;
    options.stop = stop_.get_token();
    options.finished = [this] { ended_.set_value(); };
    options.now = clock_of(host_);
    service_.emplace(start_pad_service(host_of(host_), std::move(source), std::move(options)));
    // The thread starts in its own time, so this waits for its first status. If that status says
    // unavailable, the next line fails with the reason, and a fatal failure here keeps GoogleTest
    // from running the test body.
    ASSERT_TRUE(eventually([&] { return !host_->statuses().empty(); })) << host_->lines().size();
    ASSERT_EQ(host_->statuses().front().available, true) << host_->statuses().front().error;
  }
  // Stop, wait, then check: until the thread has finished it could still report, and it needs
  // `ended_` of this fixture. The single name in the set shows that the reports came from the pad
  // thread.
  void TearDown() override {
    stop_.request_stop();
    ASSERT_EQ(ended_.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(host_->threads(), std::set<std::string>{"kz7-pad"});
    EXPECT_EQ(script_->errors(), "");
  }

  // Carries the acts out on the pad thread, then waits for a few ticks more.
  void act(const std::function<void(test::PadScript&)>& acts) {
    // The acts are queued here and carried out when the pad thread polls. wait_done covers their
    // execution, settle() the ticks in which the service reads their effect. Both need a polling
    // thread, so act() does not work during a pause.
    acts(*script_);
    ASSERT_TRUE(script_->wait_done(5s));
    settle();
  }
  // Notes both counters first and waits for either to advance, since without a pad no live state
  // is sent. The result is ignored: the expectation that follows decides. During a pause neither
  // counter moves and this would use up the full 5 s.
  void settle() {
    const std::size_t live = host_->lives().size();
    const auto calls = calls_->load();
    // Three more ticks with a pad; with none, three polls.
    eventually([&] { return host_->lives().size() >= live + 3 || calls_->load() >= calls + 8; });
  }
  // Goes through act(), so the service gets ticks with the button in its new position before this
  // returns. A press and a release made by two calls are thus seen separately.
  void press(Button button, bool down = true) {
    act([&](test::PadScript& s) { s.button("p1", button, down); });
  }

  std::shared_ptr<test::PadScript> script_ = std::make_shared<test::PadScript>();
  std::shared_ptr<Host> host_ = std::make_shared<Host>();
  std::shared_ptr<const std::atomic<std::uint64_t>> calls_;
  std::stop_source stop_;
  std::promise<void> ended_;
  std::optional<PadService> service_;
};

TEST_F(SdlPads, APluggedPadIsConnectedWithOneStatusPerChange) {
  EXPECT_EQ(host_->statuses(), std::vector<PadStatus>{pad_status(true, 0, std::nullopt, "")});
  EXPECT_TRUE(host_->lives().empty());
  act([](test::PadScript& s) { s.plug_in("p1", "Velorum Test Pad"); });
  ASSERT_TRUE(eventually([&] { return host_->statuses().size() == 2; }));
  const PadStatus connected = host_->statuses().back();
  EXPECT_EQ(connected.available, true);
  EXPECT_EQ(connected.connected, true);
  EXPECT_EQ(connected.count, 1u);
  EXPECT_EQ(connected.name, "Velorum Test Pad");
  EXPECT_EQ(connected.error, "");
  EXPECT_EQ(service_->current_status(), connected);
  // Presses and ticks change no status.
  press(Button::A);
  press(Button::A, false);
  EXPECT_EQ(host_->statuses().size(), 2u);

  act([](test::PadScript& s) { s.unplug("p1"); });
  ASSERT_TRUE(eventually([&] { return host_->statuses().size() == 3; }));
  EXPECT_EQ(host_->statuses().back(), pad_status(true, 0, std::nullopt, ""));
  // Gives a repeated status time to appear. With no pad left, it is the call counter that ends
  // this wait.
  settle();
  EXPECT_EQ(host_->statuses().size(), 3u);
  EXPECT_EQ(host_->lines(), std::vector<std::string>{"controller input: SDL3 gamepad subsystem started"});
}

TEST_F(SdlPads, APadNamedWithBlanksIsAController) {
  act([](test::PadScript& s) { s.plug_in("p1", "   "); });
  ASSERT_TRUE(eventually([&] { return host_->statuses().size() == 2; }));
  EXPECT_EQ(host_->statuses().back().name, "Controller");
}

TEST_F(SdlPads, TheLiveStateFollowsButtonsTriggersAndSticks) {
  act([](test::PadScript& s) {
    s.plug_in("p1", "Velorum Test Pad");
    s.button("p1", Button::Y, true);
    s.axis("p1", Axis::RightY, 32767);
  });
  ASSERT_TRUE(eventually([&] { return !host_->lives().empty(); }));
  PadLive live = host_->lives().back();
  // The reading lists the sources whether pressed or not, so A appears below with 0.0 rather than
  // being absent.
  EXPECT_EQ(live.sources.size(), 16u);
  EXPECT_EQ(live.sources.at("xinput:Y"), 1.0);
  EXPECT_EQ(live.sources.at("xinput:A"), 0.0);
  EXPECT_EQ(live.sources.at("xinput:LT"), 0.0);
  EXPECT_EQ(live.left, (StickPosition{0.0, 0.0}));
  EXPECT_EQ(live.right, (StickPosition{0.0, 1.0}));

  act([](test::PadScript& s) {
    s.axis("p1", Axis::LeftTrigger, 32767);
    s.axis("p1", Axis::RightTrigger, 32767);
    // This end of the range is one unit further from zero than 32767, yet it must come out as
    // exactly -1.0.
    s.axis("p1", Axis::LeftX, -32768);
  });
  live = host_->lives().back();
  EXPECT_EQ(live.sources.at("xinput:LT"), 1.0);
  EXPECT_EQ(live.sources.at("xinput:RT"), 1.0);
  EXPECT_EQ(live.left, (StickPosition{-1.0, 0.0}));
  // Half the travel is pressed, a step less is not.
  act([](test::PadScript& s) {
    // 16384 reads as 128/255 and 16383 as 127/255, so the two values sit on either side of the
    // pressed threshold.
    s.axis("p1", Axis::LeftTrigger, 16384);
    s.axis("p1", Axis::RightTrigger, 16383);
  });
  live = host_->lives().back();
  EXPECT_EQ(live.sources.at("xinput:LT"), 128.0 / 255.0);
  EXPECT_EQ(live.sources.at("xinput:RT"), 127.0 / 255.0);
  // The triggers and the right stick send no navigation, though all were at full travel. The left
  // stick counts once: the injected clock stands still, so it cannot repeat.
  EXPECT_EQ(host_->nav(), (std::vector<std::string>{"y", "left"}));
}

TEST_F(SdlPads, AHeldDpadRepeatsByTheInjectedClock) {
  act([](test::PadScript& s) { s.plug_in("p1", "Velorum Test Pad"); });
  press(Button::DpadDown);
  EXPECT_EQ(host_->nav(), std::vector<std::string>{"down"});
  // Real time passes, the service's clock does not: no repeat.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(host_->nav(), std::vector<std::string>{"down"});
  const auto step = [&](std::chrono::milliseconds by) {
    // Ticks run in real time, so settle() lets a few of them see the new time before the presses
    // are counted.
    host_->clock.store(host_->clock.load() + by);
    settle();
    return host_->nav().size();
  };
  // The first repeat falls due 420 ms after the press and the next 110 ms later. Both are tried
  // one millisecond early and then on time: 419 no, 420 yes, 529 no, 530 yes.
  EXPECT_EQ(step(419ms), 1u);
  EXPECT_EQ(step(1ms), 2u);
  EXPECT_EQ(step(109ms), 2u);
  EXPECT_EQ(step(1ms), 3u);
  press(Button::DpadDown, false);
  EXPECT_EQ(step(5000ms), 3u);
  press(Button::DpadLeft);
  EXPECT_EQ(host_->nav(), (std::vector<std::string>{"down", "down", "down", "left"}));
  // The left stick, past half its travel, is a direction too.
  press(Button::DpadLeft, false);
  // About 61 percent of the travel; negative Y is up.
  act([](test::PadScript& s) { s.axis("p1", Axis::LeftY, -20000); });
  EXPECT_EQ(host_->nav().back(), "up");
}

TEST_F(SdlPads, ACaptureAnswersTheButtonPressedAfterItsBaseline) {
  act([](test::PadScript& s) {
    s.plug_in("p1", "Velorum Test Pad");
    s.button("p1", Button::A, true);  // held when the capture starts: never captured by it
  });
  CaptureWait wait = request_capture(&service_->commands);
  // Holds `wait` by reference. `answer` is declared later and so destroyed first, and its
  // destructor waits for the thread, so the reference stays valid.
  auto answer = std::async(std::launch::async, [&] { return wait_capture_blocking(std::move(wait)); });
  // The baseline must be taken while A is still down. If A were released before these ticks,
  // pressing it again would count as new and answer the capture.
  settle();
  press(Button::A, false);
  press(Button::A);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  press(Button::X);
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), CaptureAnswer("xinput:X"));
}

TEST_F(SdlPads, ACaptureIsCancelled) {
  act([](test::PadScript& s) { s.plug_in("p1", "Velorum Test Pad"); });
  auto answer = std::async(std::launch::async, [wait = request_capture(&service_->commands)]() mutable {
    return wait_capture_blocking(std::move(wait));
  });
  settle();
  ASSERT_TRUE(service_->commands.send(CancelCommand{}));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), CaptureAnswer(std::unexpected("capture cancelled")));
  press(Button::B);  // nothing waits any more
}

TEST_F(SdlPads, WhileAGameRunsNoSdlCallIsMadeAndNothingIsSent) {
  act([](test::PadScript& s) {
    s.plug_in("p1", "Velorum Test Pad");
    s.button("p1", Button::RB, true);
  });
  auto answer = std::async(std::launch::async, [wait = request_capture(&service_->commands)]() mutable {
    return wait_capture_blocking(std::move(wait));
  });
  settle();
  service_->set_active(false);
  // set_active returns before the pad thread has noticed. This answer shows that the loop has
  // entered the pause, so the counters read below must stay put until it ends.
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), CaptureAnswer(std::unexpected("controller input is paused while the game runs")));

  const auto calls = calls_->load();
  const auto events = host_->count();
  // Goes to the script directly, since act() would wait for a poll that does not come during the
  // pause and would fail after 5 s.
  script_->button("p1", Button::Start, true);  // queued: carried out at the first poll after the game
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls_->load(), calls);
  EXPECT_EQ(host_->count(), events);

  service_->set_active(true);
  ASSERT_TRUE(script_->wait_done(5s));
  settle();
  EXPECT_GT(calls_->load(), calls);
  // Held across the pause, RB counts as newly pressed once more.
  const auto nav = host_->nav();
  // RB was already sent once before the pause, so just the last two entries are compared.
  EXPECT_EQ(std::vector<std::string>(nav.end() - 2, nav.end()), (std::vector<std::string>{"rb", "start"}));
}

TEST_F(SdlPads, ASecondPadIsOnlyCounted) {
  act([](test::PadScript& s) { s.plug_in("p1", "First Pad"); });
  act([](test::PadScript& s) { s.plug_in("p2", "Second Pad"); });
  // The three statuses are no pad, one pad and two pads. The name staying the same shows that the
  // newcomer did not take over.
  ASSERT_TRUE(eventually([&] { return host_->statuses().size() == 3; }));
  EXPECT_EQ(host_->statuses().back().count, 2u);
  EXPECT_EQ(host_->statuses().back().name, "First Pad");
  act([](test::PadScript& s) { s.button("p2", Button::A, true); });
  EXPECT_TRUE(host_->nav().empty());
  EXPECT_EQ(host_->lives().back().sources.at("xinput:A"), 0.0);

  // The first unplugged, the second is the one read, with its A still held.
  act([](test::PadScript& s) { s.unplug("p1"); });
  ASSERT_TRUE(eventually([&] { return host_->statuses().size() == 4; }));
  EXPECT_EQ(host_->statuses().back().name, "Second Pad");
  EXPECT_EQ(host_->statuses().back().count, 1u);
  // The status can arrive before the second pad's first live state, so this waits for more ticks
  // before the last reading is checked.
  settle();
  EXPECT_EQ(host_->lives().back().sources.at("xinput:A"), 1.0);
}

}  // namespace
}  // namespace velorum::controls
