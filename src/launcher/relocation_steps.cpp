/*
 * Supplies the data relocation with what it needs from the launcher: folders, disc checks, locked
 * access to shared state, logging and a test for running programs. Both start-up steps copy their
 * inputs under the state lock and let it go before the long file work. The game-files move takes
 * the lock again for short updates through its host. launcher_folders_in_use stands apart and only
 * collects paths.
 */
#include "launcher/relocation_steps.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "disc/identity.h"
#include "disc/receipt.h"
#include "disc/setup_state.h"
#include "launcher/app_state.h"
#include "platform/file_moves.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "relocation/game_files.h"
#include "relocation/textures.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;

// The names are built once, on the first call. Both start-up steps pass this function on, so the
// process list is read when they call it and not when they are set up.
bool game_or_renderer_running() {
  // By the names the programs have on this system ("kz7vulkan.exe" on
  // Windows, "kz7vulkan" on Linux).
  static const std::vector<std::string> programs = {platform::program_file_name("kz7vulkan"),
                                                    platform::program_file_name("kz7-gs")};
  return platform::any_process_running(programs);
}

// The callbacks hold no reference to the parameter: the one that needs the identity captures its
// own copy.
relocation::GameFilesChecks game_files_checks(const disc::PinnedIdentity& identity) {
  return {.setup_status =
              [identity](const fs::path& prepared, const fs::path& disc) {
                const auto status = disc::read_setup_status(prepared, disc, identity);
                // The full setup status is cut down to three facts: whether it is Ready, a text
                // form of it, and its image.
                return relocation::SetupCheck{status.kind == disc::SetupStatus::Kind::Ready,
                                              disc::debug_setup_status(status), status.image};
              },
          .read_receipt = [](const fs::path& prepared) -> std::optional<relocation::ReceiptFacts> {
            auto receipt = disc::read_receipt(prepared);
            if (!receipt) return std::nullopt;
            // A receipt without an image still counts as a receipt, with an empty digest. Only an
            // unreadable or absent one gives nullopt.
            return relocation::ReceiptFacts{receipt->image ? receipt->image->sha256 : std::string(),
                                            receipt->qualified_dump};
          },
          .pinned_disc_sha256 = identity.disc.sha256};
}

}  // namespace

void relocate_game_files(const std::shared_ptr<SharedAppState>& shared, const std::optional<fs::path>& local_root,
                         const std::optional<fs::path>& documents_folder,
                         const std::optional<fs::path>& previous_data_dir) {
  relocation::GameFilesInput input{
      .local_root = local_root, .documents_folder = documents_folder, .previous_data_dir = previous_data_dir};
  disc::PinnedIdentity identity;
  {
    // This block must end before the move starts, since the move's `locked` callback takes the
    // same lock.
    auto state = shared->lock();
    input.data_dirs = state->data_dirs;
    identity = state->setup.identity;
  }
  input.checks = game_files_checks(identity);
  const core::DataDirs log_dirs = input.data_dirs;
  const relocation::GameFilesHost host{
      .locked =
          [&shared](const std::function<void(relocation::GameFilesFields&)>& step) {
            auto state = shared->lock();
            relocation::GameFilesFields fields{state->migration_status, state->data_dirs.textures};
            step(fields);
          },
      .tell = {},
      .log = [&log_dirs](std::string_view line) { core::append_log_line(log_dirs, line); }};
  const relocation::GameFilesServices services{.game_running = game_or_renderer_running,
                                               .stamp = [] { return core::utc_stamp(); },
                                               .reset_permissions = platform::reset_folder_permissions,
                                               .ops = relocation::file_system_ops()};
  try {
    relocation::relocate_game_files(input, host, services);
  } catch (...) {
    // The page waits while `running` is set: it never stays set for a move
    // that has ended, however it ended.
    host.with([](relocation::GameFilesFields& fields) {
      fields.status.running = false;
      fields.status.item.clear();
    });
    // Rethrown after the status is cleared, so the caller still learns of the failure.
    throw;
  }
}

void flatten_textures_at_start(const std::shared_ptr<SharedAppState>& shared) {
  // The lock is let go at the end of this statement, and the flatten and its log lines work from
  // the copy.
  const core::DataDirs dirs = shared->lock()->data_dirs;
  for (const auto& line :
       relocation::flatten_textures_lines(dirs, relocation::file_system_flatten_ops(game_or_renderer_running)))
    core::append_log_line(dirs, line);
}

// Paths are listed as they are, without removing duplicates or testing that they exist. Two users,
// one reader folder and two of the three optional folders give 2 + 2*5 + 1 + 2 = 15 entries.
std::vector<fs::path> launcher_folders_in_use(const core::DataDirs& data_dirs,
                                              const std::vector<core::UserDirs>& user_dirs,
                                              const core::DataLayout& layout) {
  std::vector<fs::path> folders{data_dirs.root, layout.user_root};
  for (const auto& dirs : user_dirs)
    folders.insert(folders.end(), {dirs.root, dirs.saves, dirs.replays, dirs.config, dirs.backups});
  folders.insert(folders.end(), data_dirs.readers.begin(), data_dirs.readers.end());
  // An unset optional is skipped, so no empty path enters the list.
  for (const auto& optional : {layout.local_root, layout.documents_folder, layout.previous_data_dir})
    if (optional) folders.push_back(*optional);
  return folders;
}

}  // namespace velorum::launcher
