/*
 * Deletes what interrupted runs left, working through three sources in turn: the renderer folder,
 * the disc folder and the temporary folder. leftover_places gathers the paths and sweep_leftovers
 * holds the setup lock while it walks them. Each candidate passes through remove_leftover, which
 * adds one line for it, and the caller gets the lines to log.
 */
#include "launcher/leftovers.h"

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/paths.h"
#include "core/remove_tree.h"
#include "core/text.h"
#include "disc/copy_record.h"
#include "disc/prepare.h"
#include "platform/process.h"
#include "platform/staging.h"
#include "updates/self_update.h"

namespace velorum::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRendererStaging = ".staging-";

// The checks run from the guard to the process check to the removal, and each failure ends this
// item only, so the sweep goes on with the next one.
void remove_leftover(const fs::path& root, const fs::path& leftover, std::vector<std::string>& lines) {
  const auto shown = core::path_text(leftover);
  if (auto refusal = core::check_delete_allowed(root, leftover)) {
    lines.push_back(fmt::format("leftover {} kept: {}", shown, *refusal));
    return;
  }
  if (platform::held_by_a_process(leftover)) {
    lines.push_back(fmt::format("leftover {} kept: a running program holds it", shown));
    return;
  }
  if (auto removed = core::remove_tree(leftover); !removed) {
    lines.push_back(fmt::format("leftover {} not removed: {}", shown, removed.error()));
    return;
  }
  lines.push_back(fmt::format("leftover {} removed", shown));
}

}  // namespace

LeftoverPlaces leftover_places(const core::DataDirs& dirs, std::string serial) {
  return {core::renderer_install_folder(dirs),
          core::setup_disc_folder(dirs),
          core::setup_prepared_folder(dirs),
          std::move(serial),
          true,
          core::setup_lock_path(dirs)};
}

std::vector<std::string> sweep_leftovers(const LeftoverPlaces& places) {
  std::optional<platform::FileLock> lock;
  if (!places.lock_file.empty()) {
    // A lock that cannot be taken ends the sweep before anything is touched. One that is taken
    // lives in `lock` until the function returns.
    auto held = disc::try_setup_lock(places.lock_file);
    if (!held) return {fmt::format("leftovers kept for now: {}", held.error())};
    lock = std::move(*held);
  }
  std::vector<std::string> lines;
  std::error_code ec;
  // A folder that cannot be opened sets `ec`, so the loop is skipped without a line.
  for (fs::directory_iterator it(places.renderer_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (core::path_text(it->path().filename()).starts_with(kRendererStaging))
      remove_leftover(places.renderer_folder, it->path(), lines);
  }
  // Without a serial the copies cannot be told by name, so the disc folder is left alone.
  if (!places.serial.empty()) {
    for (const auto& copy : disc::spare_disc_copies(places.disc_folder, places.prepared_folder, places.serial))
      remove_leftover(places.disc_folder, copy, lines);
    disc::forget_removed_copies(places.disc_folder);
  }
  if (places.update_staging) {
    // These folders have no common root in `places`, so each one's own parent serves as the
    // guard's root.
    for (const auto& folder : platform::own_private_temp_folders(updates::kStagingPrefix))
      remove_leftover(folder.parent_path(), folder, lines);
  }
  return lines;
}

}  // namespace velorum::launcher
