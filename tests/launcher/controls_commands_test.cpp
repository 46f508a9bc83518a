/*
 * Runs the control commands on a state rooted in a temporary folder and checks that the JSON view,
 * the bindings in the shared state and the TOML file on disk agree. A command gives a result or an
 * error text, and both are compared. The capture tests need no fixture: two pass a null service,
 * and the last goes through the dispatcher to a thread that answers as the gamepad side.
 */
#include "launcher/controls_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "controls/controls_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "launcher/commands.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

constexpr std::string_view kReadOnly =
    "The controls file was written by a newer Velorum and is kept as it is. Update the launcher to change controls.";

class ControlsCommands : public ::testing::Test {
 protected:
  ControlsCommands() : shared_(std::make_shared<SharedAppState>(state_in(temp_.path()))) {}
  fs::path file() const { return temp_.path() / "player" / "controls.toml"; }
  controls::Bindings on_disk() const { return std::get<controls::Bindings>(controls::load_controls(file())); }
  // The reference points into the caller's view, so a row taken from a temporary view must be used
  // within the same expression.
  static const json& row(const json& view, std::string_view id) {
    for (const auto& r : view["controls"]) {
      if (r["id"] == id) return r;
    }
    throw std::runtime_error("no row");
  }

  // Declared before shared_, since members are initialised in declaration order and the state is
  // built from this folder's path.
  TempFolder temp_;
  std::shared_ptr<SharedAppState> shared_;
};

TEST_F(ControlsCommands, TheViewOfTheBuiltInBindings) {
  const json view = *get_controls(shared_);
  EXPECT_EQ(view["locked"], false);
  EXPECT_EQ(view["controls"].size(), 16u);
  EXPECT_EQ(row(view, "cross"), json::parse(R"({"binding":"A","id":"cross","is_default":true,"key":"W",
    "name":"Cross","sources":["xinput:A","key:W","key:Enter"],"xinput":"A"})"));
  ASSERT_EQ(view["triggers"].size(), 6u);
  EXPECT_EQ(view["triggers"][0]["id"], "l2_deadzone");
  EXPECT_FALSE(fs::exists(file()));  // reading writes nothing
}

TEST_F(ControlsCommands, AssignAnswersTheViewWithTheSwap) {
  // Cross starts with A, W and Enter. Space belongs to circle, so with swapping allowed cross
  // takes Space in place of both its keys, and circle gets W, the first of them.
  const json swapped = *assign_binding("cross", "key:Space", true, shared_);
  EXPECT_EQ(swapped["swapped_with"], "circle");
  EXPECT_EQ(swapped["unchanged"], false);
  EXPECT_EQ(row(swapped, "cross")["sources"], json({"xinput:A", "key:Space"}));
  EXPECT_EQ(row(swapped, "circle")["sources"], json({"xinput:B", "key:W"}));
  EXPECT_EQ(row(swapped, "cross")["is_default"], false);
  EXPECT_EQ(on_disk(), shared_->lock()->controls.bindings);

  // With the file gone, its presence after the next command can come only from a new write, though
  // the binding is unchanged.
  fs::remove(file());
  const json same = *assign_binding("cross", "xinput:A", false, shared_);
  EXPECT_EQ(same["unchanged"], true);
  EXPECT_EQ(same["swapped_with"], nullptr);
  EXPECT_TRUE(fs::exists(file()));  // written again all the same

  // A swap stays within its kind of source: r2 gets LB from l1 in return for RT and keeps its key
  // R.
  const json moved = *assign_binding("l1", "xinput:RT", true, shared_);
  EXPECT_EQ(moved["swapped_with"], "r2");
  EXPECT_EQ(row(moved, "r2")["sources"], json({"xinput:LB", "key:R"}));

  EXPECT_EQ(assign_binding("cross", "key:Q", false, shared_).error(), "'key:Q' is already bound to l1");
  EXPECT_EQ(assign_binding("lstick_x", "xinput:LX", true, shared_).error(), "'lstick_x' is not a button input");
}

TEST_F(ControlsCommands, ResetsAndTheirAnswers) {
  ASSERT_TRUE(assign_binding("cross", "key:Z", false, shared_));
  ASSERT_TRUE(reset_binding("cross", shared_));
  EXPECT_EQ(row(*get_controls(shared_), "cross")["is_default"], true);
  // A stick axis can be reset, although assign_binding refuses it as no button input.
  ASSERT_TRUE(reset_binding("lstick_x", shared_));
  EXPECT_EQ(reset_binding("jump", shared_).error(), "unknown input 'jump'");
  EXPECT_EQ(reset_binding("Cross", shared_).error(), "unknown input 'Cross'");

  ASSERT_TRUE(assign_binding("square", "key:Z", false, shared_));
  fs::remove(file());
  const json view = *reset_all_bindings(shared_);
  EXPECT_EQ(row(view, "square")["is_default"], true);
  EXPECT_EQ(on_disk(), controls::default_bindings());
  EXPECT_FALSE(view.contains("swapped_with"));
}

TEST_F(ControlsCommands, ReadOnlyControlsAnswerEveryChangeWithTheirText) {
  write_text(file(), "schema = 2\n[bindings]\n");
  {
    // The state was built before this file was written, so the controls are loaded again. The
    // block gives the lock back before the commands need the state.
    auto state = shared_->lock();
    state->controls = controls::load_controls_at_startup(file(), state->data_dirs);
  }
  EXPECT_EQ((*get_controls(shared_))["locked"], true);
  EXPECT_EQ(assign_binding("cross", "key:Z", true, shared_).error(), kReadOnly);
  EXPECT_EQ(reset_binding("cross", shared_).error(), kReadOnly);
  // The id is checked before the read-only rule, so an unknown input gets its own error even here.
  EXPECT_EQ(reset_binding("jump", shared_).error(), "unknown input 'jump'");
  EXPECT_EQ(reset_all_bindings(shared_).error(), kReadOnly);
  EXPECT_EQ(read_text(file()), "schema = 2\n[bindings]\n");
  const auto data_dirs = shared_->lock()->data_dirs;
  EXPECT_EQ(log_texts(data_dirs),
            (std::vector<std::string>{"controls: " + core::path_text(file()) +
                                      ": line 1: schema must be exactly 1; the file is from a newer launcher and is "
                                      "kept"}));
}

TEST_F(ControlsCommands, AFailedWriteAnswersItsTextAndTheViewStays) {
  const json before = *get_controls(shared_);
  // A folder in the file's place makes the final rename fail.
  fs::create_directories(temp_.path() / "player" / "controls.toml" / "in-the-way");
  const auto refused = assign_binding("cross", "key:Z", false, shared_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The controls file could not be saved: ")) << refused.error();
  // The bindings in memory must not run ahead of the file: after a failed save the view is still
  // the old one.
  EXPECT_EQ(*get_controls(shared_), before);
}

// The game gets the file through KZ7_CONTROLS_FILE: what the commands saved is
// what it reads there.
TEST_F(ControlsCommands, TheGameReadsTheSavedFileThroughItsVariable) {
  EXPECT_FALSE(controls::game_controls_variable(shared_->lock()->user_dirs));
  ASSERT_TRUE(assign_binding("triangle", "xinput:RThumb", true, shared_));
  const auto variable = controls::game_controls_variable(shared_->lock()->user_dirs);
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->first, "KZ7_CONTROLS_FILE");
  const auto read = controls::load_controls(core::path_from_text(variable->second));
  ASSERT_TRUE(std::holds_alternative<controls::Bindings>(read));
  EXPECT_EQ(std::get<controls::Bindings>(read), shared_->lock()->controls.bindings);
  // Pins the new value itself, since the comparison above would also hold if both sides had missed
  // the change.
  EXPECT_EQ(std::get<controls::Bindings>(read).at("triangle").front(), "xinput:RThumb");
}

TEST(CaptureCommands, RefusesWhatCannotBeRebound) {
  // A stick axis, a display name, an empty id and an unknown id get this answer even with no
  // service to ask.
  for (const char* control : {"lstick_x", "Cross", "", "jump"}) {
    EXPECT_EQ(capture_binding(control, nullptr).error(), fmt::format("'{}' cannot be rebound", control));
  }
}

TEST(CaptureCommands, WithoutAGamepadServiceTheCaptureEndsCancelled) {
  EXPECT_EQ(capture_binding("cross", nullptr).error(), "capture cancelled");
  EXPECT_TRUE(cancel_capture(nullptr));
}

// The long command through the dispatcher, answered by a stand-in of the
// gamepad thread that serves the queue with its capture slot.
TEST(CaptureCommands, TheGamepadServiceAnswersThroughTheChannel) {
  App app;
  auto queue = controls::make_pad_command_queue();
  ASSERT_TRUE(app.manage(std::make_shared<controls::PadService>(controls::PadService{queue.sender})));
  std::promise<void> armed;
  std::thread pad([&armed, receiver = std::move(queue.receiver)]() mutable {
    controls::CaptureSlot slot;
    controls::PadInputs rest;
    for (const auto source : controls::kPadSources) rest.levels.emplace(source, 0);
    controls::PadInputs pressed = rest;
    pressed.levels["xinput:LT"] = 200;
    for (int served = 0; served < 2;) {
      slot.handle(receiver.receive());
      // A capture command leaves the slot holding a capture; the cancel, coming after the capture
      // was answered, leaves it empty.
      if (!slot.holds_capture()) {
        ++served;  // the cancel
        continue;
      }
      // The rest reading goes first so the slot sees LT rise from 0 to 200; the step with the
      // pressed reading answers the capture.
      slot.step(rest);
      armed.set_value();
      slot.step(pressed);
      ++served;
    }
  });

  auto call = [&](std::string command, json args) {
    // Shared, because the responder may run on the pad thread after this call has returned.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    Invocation invocation{std::move(command), std::move(args), webview::Responder([promise](bool ok, std::string text) {
                            promise->set_value({ok, std::move(text)});
                          }),
                          app, "main"};
    EXPECT_TRUE(invoke_handler(invocation));
    return future;
  };
  auto captured = call("capture_binding", {{"control", "cross"}});
  // get() blocks until the capture is answered, so the cancel below cannot overtake it and end it
  // early.
  EXPECT_EQ(captured.get(), (std::pair<bool, std::string>{true, R"({"control":"cross","source":"xinput:LT"})"}));
  EXPECT_EQ(call("cancel_capture", json::object()).get(), (std::pair<bool, std::string>{true, "null"}));
  // The thread ends after its second command. It must be joined before it is destroyed, or the
  // program would be terminated.
  pad.join();
}

}  // namespace
}  // namespace velorum::launcher
