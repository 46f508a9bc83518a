/*
 * Puts changes to the bindings through their whole course: the request is checked, the file is
 * written and the new map is kept in `ControlsState`. A refusal or a failed write must leave both
 * the map and the disk as they were. Two marks in the state alter this course: `newer` forbids
 * writing, and `damaged_without_copy` names a file that must be copied aside before it may be
 * replaced. The tests set these marks by hand and compare the map with a fresh load of the file.
 */
#include "controls/changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controls/controls_file.h"
#include "core/clock.h"
#include "support/temp_dir.h"

namespace velorum::controls {
namespace {

namespace fs = std::filesystem;

// The refusal of an assignment, without its outcome.
ChangeResult outcome_only(const std::expected<AssignOutcome, std::string>& assigned) {
  // Gives assignments the same result type as the other changes, so that they can share one table
  // of cases.
  if (!assigned) return std::unexpected(assigned.error());
  return {};
}

class Changes : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "controls.toml"; }
  // `std::get` throws when the load gave no bindings, so a missing or unreadable file fails the
  // test instead of comparing as empty.
  Bindings on_disk() const { return std::get<Bindings>(load_controls(file())); }
  test::TempDir dir_;
  ControlsState state_;
};

TEST_F(Changes, EachChangeIsWrittenAndReadsBackEqual) {
  // With `false` as the last argument the key joins the sources the action already has, provided
  // no other action holds it; the refusal cases further down show what happens when one does.
  ASSERT_TRUE(assign_binding(state_, file(), "cross", "key:Z", false));
  EXPECT_EQ(state_.bindings.at("cross"), (std::vector<std::string>{"xinput:A", "key:Z"}));
  EXPECT_EQ(on_disk(), state_.bindings);

  ASSERT_TRUE(save_trigger_options(state_, file(), "r2", TriggerOptions{0.2f, Curve::Quadratic}));
  EXPECT_EQ(state_.bindings.at("r2").front(), "xinput:RT | deadzone=0.200 curve=quadratic");
  ASSERT_TRUE(save_stick_deadzone(state_, file(), false, 0.3f));
  EXPECT_EQ(state_.bindings.at("lstick_x").front(), "xinput:LX | deadzone=0.300");
  EXPECT_EQ(on_disk(), state_.bindings);

  ASSERT_TRUE(reset_binding(state_, file(), "lstick_x"));
  EXPECT_EQ(state_.bindings.at("lstick_x"), default_sources("lstick_x"));
  ASSERT_TRUE(reset_binding(state_, file(), "cross"));
  EXPECT_TRUE(is_default_binding(state_.bindings, "cross"));
  EXPECT_EQ(on_disk(), state_.bindings);

  ASSERT_TRUE(reset_all_bindings(state_, file()));
  EXPECT_EQ(state_.bindings, default_bindings());
  EXPECT_EQ(on_disk(), default_bindings());
}

TEST_F(Changes, AnUnchangedAssignAndAResetToDefaultsStillWriteTheFile) {
  const auto outcome = assign_binding(state_, file(), "cross", "xinput:A", false);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->unchanged);
  EXPECT_EQ(on_disk(), default_bindings());
  // Removed so that the file found afterwards can only come from the reset, which has nothing to
  // change.
  fs::remove(file());
  ASSERT_TRUE(reset_all_bindings(state_, file()));
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(Changes, RefusalsChangeNothing) {
  test::write_text(file(), "kept as it is");
  struct Case {
    std::function<ChangeResult()> change;
    std::string error;
  } cases[] = {
      {[&] { return reset_binding(state_, file(), "jump"); }, "unknown input 'jump'"},
      {[&] { return outcome_only(assign_binding(state_, file(), "lstick_x", "xinput:LX", true)); },
       "'lstick_x' is not a button input"},
      {[&] { return outcome_only(assign_binding(state_, file(), "cross", "key:Space", false)); },
       "'key:Space' is already bound to circle"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.change().error(), c.error);
    EXPECT_EQ(state_.bindings, default_bindings());
    EXPECT_EQ(test::read_text(file()), "kept as it is");
  }
}

TEST_F(Changes, ANewerFileIsNeverWritten) {
  state_.newer = true;
  test::write_text(file(), "schema = 2\n");
  const std::function<ChangeResult()> changes[] = {
      [&] { return outcome_only(assign_binding(state_, file(), "cross", "key:Z", true)); },
      [&] { return reset_binding(state_, file(), "cross"); },
      [&] { return reset_all_bindings(state_, file()); },
      [&] { return save_trigger_options(state_, file(), "l2", TriggerOptions{}); },
      [&] { return save_stick_deadzone(state_, file(), true, 0.1f); },
  };
  // The requests are valid in themselves, so the refusal comes from the flag alone.
  for (const auto& change : changes) EXPECT_EQ(change().error(), kReadOnlyText);
  // An id that is no action is refused as such first.
  EXPECT_EQ(reset_binding(state_, file(), "jump").error(), "unknown input 'jump'");
  EXPECT_EQ(test::read_text(file()), "schema = 2\n");
  EXPECT_EQ(state_.bindings, default_bindings());
}

TEST_F(Changes, AFailedWriteKeepsTheMapAndWhatIsOnDisk) {
  ASSERT_TRUE(assign_binding(state_, file(), "cross", "key:Z", false));
  // The new map has to be discarded when the write fails; otherwise the state would show a binding
  // that the file does not hold.
  const Bindings before = state_.bindings;
  // A folder in the file's place makes the final rename fail.
  fs::remove(file());
  test::write_text(file() / "inside", "x");
  const auto refused = assign_binding(state_, file(), "cross", "key:Y", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The controls file could not be saved: ")) << refused.error();
  EXPECT_EQ(state_.bindings, before);
  EXPECT_EQ(test::read_text(file() / "inside"), "x");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"controls.toml"}) << "no temporary file stays behind";
}

TEST_F(Changes, ADamagedFileIsReplacedOnlyOnceItsCopyExists) {
  test::write_text(file(), "damaged = [");
  state_.damaged_without_copy = file();
  const auto now = core::unix_seconds();
  // Copy names carry the time in seconds. Folders under each name from one second before `now` to
  // 59 after it make the copy fail whichever of those seconds the call runs in.
  for (std::uint64_t t = now - 1; t < now + 60; ++t) fs::create_directories(dir_ / damaged_copy_name(t));

  const auto refused = reset_all_bindings(state_, file());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "The controls file could not be saved: the damaged file could not be copied aside first: "))
      << refused.error();
  EXPECT_EQ(test::read_text(file()), "damaged = [");
  EXPECT_TRUE(state_.damaged_without_copy);

  for (std::uint64_t t = now - 1; t < now + 60; ++t) fs::remove(dir_ / damaged_copy_name(t));
  ASSERT_TRUE(assign_binding(state_, file(), "cross", "key:Z", false));
  // Cleared once the copy succeeded; the loop below then checks that it was made exactly once,
  // with the damaged bytes and not the new ones.
  EXPECT_FALSE(state_.damaged_without_copy);
  EXPECT_EQ(on_disk(), state_.bindings);
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with("controls.toml.bak-corrupt-")) {
      ++copies;
      EXPECT_EQ(test::read_text(entry.path()), "damaged = [");
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(Changes, ADamagedFileThatIsGoneNeedsNoCopy) {
  // Nothing was written under this name, so there are no bytes to lose: the reset may go straight
  // on, and it clears the mark.
  state_.damaged_without_copy = file();
  ASSERT_TRUE(reset_all_bindings(state_, file()));
  EXPECT_FALSE(state_.damaged_without_copy);
}

}  // namespace
}  // namespace velorum::controls
