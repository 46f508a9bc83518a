/*
 * Follows a button capture from request to answer. `request_capture` sends a command through the
 * queue and returns the waiting end of a channel; `CaptureSlot` handles the commands, is stepped
 * with pad readings and answers through the other end. The first reading after a capture is taken
 * up is its baseline, and a source held in it cannot be the answer. A cancelled, paused or
 * replaced capture answers with an error text, so the waiting side is released.
 */
#include "controls/capture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velorum::controls {
namespace {

// Every known source gets an entry at 0 before the held ones are raised, so the comparison sees
// released sources rather than missing ones.
PadInputs reading(std::initializer_list<std::pair<const char*, std::uint8_t>> held) {
  PadInputs inputs;
  for (const auto source : kPadSources) inputs.levels.emplace(source, 0);
  for (const auto& [source, level] : held) inputs.levels[source] = level;
  return inputs;
}

// A level of 128 counts as pressed and 127 does not. Among several new presses the source table
// decides, not the order given here: A wins over LT. A source absent from the earlier reading
// counts as released, and stick movement is ignored.
TEST(DetectNewPress, FirstNewSourceInTableOrder) {
  const PadInputs rest = reading({});
  EXPECT_EQ(detect_new_press(rest, rest), std::nullopt);
  EXPECT_EQ(detect_new_press(rest, reading({{"xinput:LT", 255}, {"xinput:A", 255}})), "xinput:A");
  EXPECT_EQ(detect_new_press(rest, reading({{"xinput:RT", 128}})), "xinput:RT");
  EXPECT_EQ(detect_new_press(rest, reading({{"xinput:RT", 127}})), std::nullopt);
  EXPECT_EQ(detect_new_press(reading({{"xinput:A", 255}}), reading({{"xinput:A", 255}, {"xinput:Start", 255}})),
            "xinput:Start");
  EXPECT_EQ(detect_new_press(PadInputs{}, reading({{"xinput:DpadLeft", 200}})), "xinput:DpadLeft");
  PadInputs sticks = rest;
  sticks.left_x = 32767;
  EXPECT_EQ(detect_new_press(rest, sticks), std::nullopt);
}

// The side of the channel that `capture_binding` holds, with the pad reader's
// slot driven by hand as the gamepad thread drives it.
class CaptureFlow : public ::testing::Test {
 protected:
  // The command is queued on the calling thread before the wait starts on another, so a `drain()`
  // that follows is sure to find it. The future's destructor waits for that thread, so a test that
  // left its capture unanswered would hang.
  std::future<CaptureAnswer> request() {
    CaptureWait wait = request_capture(&queue_.sender);
    return std::async(std::launch::async,
                      [wait = std::move(wait)]() mutable { return wait_capture_blocking(std::move(wait)); });
  }
  void drain() {
    while (auto command = queue_.receiver.try_receive()) slot_.handle(std::move(*command));
  }
  PadCommandQueue queue_ = make_pad_command_queue();
  CaptureSlot slot_;
};

TEST_F(CaptureFlow, AnswersTheFirstPressAfterTheBaseline) {
  auto answer = request();
  drain();
  slot_.step(reading({{"xinput:B", 255}}));  // the baseline: B is already held
  slot_.step(reading({}));
  slot_.step(reading({{"xinput:B", 255}}));  // held in the baseline: never captured
  EXPECT_TRUE(slot_.holds_capture());
  slot_.step(reading({{"xinput:B", 255}, {"xinput:X", 255}}));
  EXPECT_FALSE(slot_.holds_capture());
  EXPECT_EQ(answer.get(), CaptureAnswer("xinput:X"));
}

TEST_F(CaptureFlow, ANewerCaptureOrACancelEndsTheHeldOne) {
  auto first = request();
  auto second = request();
  drain();
  EXPECT_EQ(first.get(), CaptureAnswer(std::unexpected("capture cancelled")));
  slot_.step(reading({}));
  ASSERT_TRUE(queue_.sender.send(CancelCommand{}));
  drain();
  EXPECT_EQ(second.get(), CaptureAnswer(std::unexpected("capture cancelled")));
  EXPECT_FALSE(slot_.holds_capture());
  // A cancel with nothing held does nothing.
  ASSERT_TRUE(queue_.sender.send(CancelCommand{}));
  drain();
  EXPECT_FALSE(slot_.holds_capture());
}

TEST_F(CaptureFlow, ACaptureThenACancelInOneTick) {
  auto answer = request();
  ASSERT_TRUE(queue_.sender.send(CancelCommand{}));
  drain();
  EXPECT_EQ(answer.get(), CaptureAnswer(std::unexpected("capture cancelled")));
}

TEST_F(CaptureFlow, APauseAnswersWithItsText) {
  auto answer = request();
  drain();
  slot_.fail(kCapturePaused);
  EXPECT_EQ(answer.get(), CaptureAnswer(std::unexpected("controller input is paused while the game runs")));
}

TEST(CaptureWithoutReader, TheChannelClosesAtOnce) {
  // No gamepad thread at all, or one whose queue is gone: the wait ends with "capture cancelled".
  EXPECT_EQ(wait_capture_blocking(request_capture(nullptr)), CaptureAnswer(std::unexpected("capture cancelled")));
  // Only the sender outlives the lambda; the receiving end is destroyed with the rest of the
  // queue, so sending must report failure.
  PadCommandSender sender = [] { return make_pad_command_queue().sender; }();
  EXPECT_FALSE(sender.send(CancelCommand{}));
  EXPECT_EQ(wait_capture_blocking(request_capture(&sender)), CaptureAnswer(std::unexpected("capture cancelled")));
}

TEST(CaptureChannel, AnAnswerNobodyWaitsForIsDropped) {
  CaptureChannel channel = make_capture_channel();
  { CaptureWait gone = std::move(channel.wait); }
  std::move(channel.reply).answer(std::string("xinput:A"));
}

TEST(CaptureChannel, AnswersAcrossThreads) {
  CaptureChannel channel = make_capture_channel();
  std::thread reader([reply = std::move(channel.reply)]() mutable {
    // The delay gives `wait` time to block before the answer comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::move(reply).answer(std::unexpected(std::string("SDL3 did not start: no")));
  });
  EXPECT_EQ(channel.wait.wait(), CaptureAnswer(std::unexpected("SDL3 did not start: no")));
  reader.join();
}

}  // namespace
}  // namespace velorum::controls
