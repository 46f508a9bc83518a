// The start-up sweep of what killed runs left, with real folders and real
// programs holding some of them: a setup still running from its staging
// folder, a renderer staging folder a program works in, a disc copy a
// program has open.
#include "launcher/leftovers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/text.h"
#include "disc/copy_record.h"
#include "disc/prepare.h"
#include "disc/receipt.h"
#include "platform/env.h"
#include "platform/file_moves.h"
#include "platform/process.h"
#include "support/planted_link.h"
#include "support/temp_dir.h"
#include "support/tree_digest.h"

#include "launcher_test_support.h"
#include "support/built_paths.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using ::testing::Contains;
using ::testing::UnorderedElementsAre;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class LeftoverSweep : public ::testing::Test {
 protected:
  LeftoverSweep() {
    fs::create_directories(temp_);
    saved_temp_ = platform::env_text("TMPDIR");
    platform::set_env("TMPDIR", temp_.string());
    places_ = {data_ / "gs", data_ / "disc", data_ / "prepared", "SCUS-90000"};
    // The prepared folder in use names its copy of the disc.
    disc::Receipt receipt;
    receipt.image = disc::ImageReceipt{"SCUS-90000.iso", 4, 1, std::string(64, 'a')};
    write_text(data_ / "prepared" / disc::kReceiptName, disc::receipt_json(receipt).value());
  }
  ~LeftoverSweep() override {
    for (auto& child : children_) {
      (void)child.terminate(1);
      (void)child.wait();
    }
    if (saved_temp_) {
      platform::set_env("TMPDIR", *saved_temp_);
    } else {
      platform::unset_env("TMPDIR");
    }
  }

  // A program that runs from inside the folder, as a setup started from its
  // staging folder does.
  void run_from(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", folder / "Velorum-Setup-1.2.6-linux");
    start({.program = folder / "Velorum-Setup-1.2.6-linux", .args = {"600"}});
  }

  void start(const platform::ProcessStart& what) {
    auto child = platform::spawn_outside_job(what);
    ASSERT_TRUE(child) << child.error();
    children_.push_back(std::move(*child));
  }

  void end_programs() {
    for (auto& child : children_) {
      ASSERT_TRUE(child.terminate(1));
      ASSERT_TRUE(child.wait());
    }
    children_.clear();
  }

  TempFolder root_;
  fs::path temp_ = root_.path() / "tmp";
  fs::path data_ = root_.path() / "data";
  LeftoverPlaces places_;
  std::optional<std::string> saved_temp_;
  std::vector<platform::ChildProcess> children_;
};

#ifndef _WIN32
// The programs that hold the leftovers are the system's sleep and shell.
TEST_F(LeftoverSweep, RemovesWhatNoRunningProgramHoldsAndKeepsTheRest) {
  // Left by killed runs, held by nothing.
  write_text(temp_ / "Velorum-update-aB3xYz" / "Velorum-Setup-1.2.6-linux", "a large setup");
  write_text(data_ / "gs" / ".staging-1.2.6" / "kz7-gs", "half unpacked");
  write_text(data_ / "disc" / "SCUS-90000-1700000000.iso", "a spare full-size copy");
  // Held by running programs.
  run_from(temp_ / "Velorum-update-Qr5tUv");
  write_text(data_ / "gs" / ".staging-1.2.7" / "kz7-gs", "being unpacked");
  start({.program = "/bin/sleep", .args = {"600"}, .working_dir = data_ / "gs" / ".staging-1.2.7"});
  write_text(data_ / "disc" / "SCUS-90000.iso.tmp", "being copied");
  start({.program = "/bin/sh",
         .args = {"-c", "exec 3<\"$0\"; exec sleep 600", (data_ / "disc" / "SCUS-90000.iso.tmp").string()}});
  // Not the launcher's leftovers.
  write_text(temp_ / "Velorum-update-notmine-x" / "file", "another form");
  write_text(temp_ / "velorum-update-aB3xYz" / "file", "another name");
  write_text(data_ / "gs" / "1.2.5" / "kz7-gs", "an installed version");
  write_text(data_ / "disc" / "SCUS-90000.iso", "the copy in use");
  write_text(data_ / "disc" / "mine.iso", "the player's");
  write_text(data_ / "disc" / "SCUS-90000-2.iso", "the player's, under a name like the setup's");
  // The setup named its copies, the one in use too, before it made them.
  ASSERT_TRUE(
      disc::record_copies(data_ / "disc", {"SCUS-90000.iso", "SCUS-90000-1700000000.iso", "SCUS-90000.iso.tmp"}));
  // A player folder where a leftover would be is never removed.
  write_text(data_ / "gs" / ".staging-9.9.9" / "photo.png", "the player's");
  core::protect_player_folder(data_ / "gs" / ".staging-9.9.9");
  // The programs have their files open before the sweep looks.
  ASSERT_TRUE(wait_until([&] { return platform::held_by_a_process(data_ / "disc" / "SCUS-90000.iso.tmp"); }));

  const auto lines = sweep_leftovers(places_);
  EXPECT_FALSE(fs::exists(temp_ / "Velorum-update-aB3xYz"));
  EXPECT_FALSE(fs::exists(data_ / "gs" / ".staging-1.2.6"));
  EXPECT_FALSE(fs::exists(data_ / "disc" / "SCUS-90000-1700000000.iso"));
  for (const auto& kept :
       {temp_ / "Velorum-update-Qr5tUv" / "Velorum-Setup-1.2.6-linux", data_ / "gs" / ".staging-1.2.7" / "kz7-gs",
        data_ / "disc" / "SCUS-90000.iso.tmp", temp_ / "Velorum-update-notmine-x" / "file",
        temp_ / "velorum-update-aB3xYz" / "file", data_ / "gs" / "1.2.5" / "kz7-gs", data_ / "disc" / "SCUS-90000.iso",
        data_ / "disc" / "mine.iso", data_ / "disc" / "SCUS-90000-2.iso",
        data_ / "gs" / ".staging-9.9.9" / "photo.png"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_THAT(lines, Contains(fmt::format("leftover {} removed", (temp_ / "Velorum-update-aB3xYz").string())));
  EXPECT_THAT(lines, Contains(fmt::format("leftover {} kept: a running program holds it",
                                          (temp_ / "Velorum-update-Qr5tUv").string())));
  EXPECT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);

  // Once the programs have ended, the next start removes the rest.
  end_programs();
  sweep_leftovers(places_);
  for (const auto& gone :
       {temp_ / "Velorum-update-Qr5tUv", data_ / "gs" / ".staging-1.2.7", data_ / "disc" / "SCUS-90000.iso.tmp"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(data_ / "disc" / "SCUS-90000.iso"));
  EXPECT_TRUE(fs::exists(data_ / "disc" / "SCUS-90000-2.iso"));
  EXPECT_TRUE(fs::exists(data_ / "gs" / ".staging-9.9.9" / "photo.png"));
  // The record forgets what is gone and keeps the copy in use.
  EXPECT_EQ(disc::read_copy_record(data_ / "disc"), std::vector<std::string>{"SCUS-90000.iso"});
}
#endif

// A link planted where a renderer staging folder is left, or inside one, goes
// itself: the player's folder it points at keeps every file. (Under Wine the
// link cannot be removed and stays, its target whole all the same.)
TEST_F(LeftoverSweep, ALinkAtOrInARendererStagingFolderGoesItselfAndItsTargetStaysWhole) {
  const fs::path player = root_.path() / "elsewhere";
  test::fill_player_folder(player);
  const auto before = test::tree_digest(player);
  const fs::path staging = data_ / "gs" / ".staging-1.2.6";
  for (const auto kind : test::link_kinds()) {
    for (const fs::path& link : {staging, staging / "shaders" / "planted"}) {
      SCOPED_TRACE(fmt::format("a {} at {}", test::link_kind_name(kind), link.string()));
      test::remove_tree(staging);
      test::PlantedLinks links(root_.path());
      if (link != staging) write_text(staging / "kz7-gs", "half unpacked");
      fs::create_directories(link.parent_path());
      ASSERT_TRUE(links.plant(link, player, kind));

      const auto lines = sweep_leftovers(places_);
      EXPECT_EQ(test::tree_difference(before, test::tree_digest(player)), "");
      if (test::folder_links_removable()) {
        EXPECT_EQ(platform::entry_kind(staging), platform::EntryKind::Missing) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines, Contains(fmt::format("leftover {} removed", staging.string())));
      } else {
        EXPECT_EQ(platform::entry_kind(link), platform::EntryKind::Link);
      }
    }
  }
}

// Unless the prepared folder's receipt proves which copy is in use, every
// copy stays: a game-files move a kill cut short between its two renames
// leaves the copy in use in the disc folder with no prepared folder beside it.
TEST_F(LeftoverSweep, NoCopyGoesUnlessAReceiptNamesTheOneInUse) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"no prepared folder", [&] { fs::remove_all(data_ / "prepared"); }},
      {"a damaged receipt", [&] { write_text(data_ / "prepared" / disc::kReceiptName, "{ damaged"); }},
      {"a receipt without an image part",
       [&] { write_text(data_ / "prepared" / disc::kReceiptName, disc::receipt_json(disc::Receipt{}).value()); }},
      {"a receipt naming a copy that is gone",
       [&] {
         disc::Receipt receipt;
         receipt.image = disc::ImageReceipt{"SCUS-90000-1800000000.iso", 4, 1, std::string(64, 'a')};
         write_text(data_ / "prepared" / disc::kReceiptName, disc::receipt_json(receipt).value());
       }},
      {"a receipt older than the copies' names",
       [&] {
         disc::Receipt receipt;
         receipt.schema_version = 1;
         receipt.image = disc::ImageReceipt{"SCUS-90000.iso", 4, 1, std::string(64, 'a')};
         write_text(data_ / "prepared" / disc::kReceiptName, disc::receipt_json(receipt).value());
       }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    write_text(data_ / "disc" / "SCUS-90000.iso", "the only copy");
    write_text(data_ / "disc" / "SCUS-90000-1700000000.iso", "maybe the one in use");
    ASSERT_TRUE(disc::record_copies(data_ / "disc", {"SCUS-90000.iso", "SCUS-90000-1700000000.iso"}));
    change();
    EXPECT_TRUE(sweep_leftovers(places_).empty());
    EXPECT_EQ(read_text(data_ / "disc" / "SCUS-90000.iso"), "the only copy");
    EXPECT_TRUE(fs::exists(data_ / "disc" / "SCUS-90000-1700000000.iso"));
  }
}

// Two launchers of one player on one data folder (each with a runtime folder
// of its own, so both run): the first sets the game up again while the
// second starts. Between the naming of the new copy and the exchange of the
// prepared folders the old receipt still names the old copy; the second
// launcher's sweep must leave the new one alone.
TEST_F(LeftoverSweep, ASetupOfAnotherLauncherOnTheDataFolderKeepsItsNewCopy) {
  const core::DataDirs dirs{.root = data_};
  const auto pinned = disc::load_pinned_identity().value();
  const fs::path reference = fs::path(VELORUM_REFERENCE_DISC_DIR);
  fs::remove_all(data_);
  auto first = disc::make_setup_job(dirs, reference / "reference.iso", pinned, {}, {});
  ASSERT_TRUE(disc::prepare_game_files(first, {}));
  const auto old_copy = disc::current_setup_status(dirs, pinned).image;

  const fs::path gate = root_.path() / "gate";
  fs::create_directories(gate);
  auto other = platform::start_process({.program = PREPARE_CHILD,
                                        .args = {core::path_text(reference / "reference.iso"), core::path_text(data_),
                                                 core::path_text(reference), core::path_text(gate)}});
  ASSERT_TRUE(other) << other.error();
  // A whole copy and rebuild first, under Wine too.
  wait_until([&] { return fs::exists(gate / "named") || other->try_wait().value_or(std::nullopt); },
             std::chrono::seconds(90));
  ASSERT_TRUE(fs::exists(gate / "named")) << "the other launcher's setup ended before its exchange";
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(data_ / "disc"))
    if (entry.path().extension() == ".iso") copies.push_back(core::path_text(entry.path().filename()));
  ASSERT_EQ(copies.size(), 2u) << "the new copy is named and in place";

  auto places = leftover_places(dirs, pinned.system.serial);
  places.update_staging = false;
  EXPECT_EQ(sweep_leftovers(places),
            std::vector<std::string>{"leftovers kept for now: the game files in " + core::path_text(data_) +
                                     " are held by a setup under way"});
  for (const auto& name : copies) EXPECT_TRUE(fs::exists(data_ / "disc" / name)) << name;

  write_text(gate / "go-on", "");
  auto ended = other->wait();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 0);
  const auto status = disc::current_setup_status(dirs, pinned);
  ASSERT_EQ(status.kind, disc::SetupStatus::Kind::Ready) << status.reason;
  EXPECT_NE(status.image, old_copy);
  EXPECT_EQ(core::file_sha256_hex(status.image).value_or(""), pinned.disc.sha256);
  // Once the other setup has ended, the sweep runs: nothing is left to remove.
  EXPECT_TRUE(sweep_leftovers(places).empty());
  EXPECT_EQ(disc::current_setup_status(dirs, pinned).kind, disc::SetupStatus::Kind::Ready);
}

}  // namespace
}  // namespace velorum::launcher
