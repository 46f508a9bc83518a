#pragma once
// The controls' part of the launcher's shared state, guarded by its lock.
#include <filesystem>
#include <optional>

#include "controls/actions.h"

namespace velorum::controls {

struct ControlsState {
  // The built-in bindings, changes allowed.
  ControlsState();

  // The controls map; replaced whole only after the controls file took it.
  Bindings bindings;
  // The file was written by a newer launcher: every change is refused until
  // the launcher starts again, so that file is never overwritten.
  bool newer = false;
  // A damaged controls file whose copy could not be made at start-up. It is
  // copied aside before the first save replaces it; while that copy fails,
  // nothing is saved over it.
  std::optional<std::filesystem::path> damaged_without_copy;
};

}  // namespace velorum::controls
