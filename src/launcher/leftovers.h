#pragma once
// What killed runs of this launcher leave behind and nothing else removes:
// the renderer install's staging folders, the launcher update's staging
// folders in the temporary folder (each holds a setup program, which can be
// large) and spare full-size copies of the disc (those the setup's record
// lists and its receipt does not use). The launch tasks remove each one that
// no running process holds (a setup still running from its folder keeps it),
// through the delete guard, once the start-up moves have run: a move that a
// kill cut short may have the copy in use on its way.
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders.h"

namespace velorum::launcher {

struct LeftoverPlaces {
  std::filesystem::path renderer_folder;  // its ".staging-<version>" folders
  std::filesystem::path disc_folder;      // the copies that `prepared_folder` does not name
  std::filesystem::path prepared_folder;
  std::string serial;          // of the pinned disc, in the copies' names
  bool update_staging = true;  // the update staging folders in the temporary folder
  // The setup lock, held by the sweep: a setup under way, in this launcher
  // or another one on the same data folder, leaves the sweep to a later start.
  std::filesystem::path lock_file;
};

LeftoverPlaces leftover_places(const core::DataDirs& dirs, std::string serial);

// Removes the leftovers; the lines for the log, one per leftover removed,
// kept in use, or refused.
std::vector<std::string> sweep_leftovers(const LeftoverPlaces& places);

}  // namespace velorum::launcher
