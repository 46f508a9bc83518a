#pragma once
// The handle through which commands reach the gamepad service's thread. The
// gamepad service builds it, with its status and its active flag beside the
// command sender, and hands it to the application as the state `pads`.
#include "controls/capture.h"

namespace velorum::controls {

struct PadService {
  PadCommandSender commands;
};

}  // namespace velorum::controls
