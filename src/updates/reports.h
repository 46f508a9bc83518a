#pragma once
// What the update work tells the program on its way, as typed records; the
// program turns each into what the page sees. The work reports through a
// `core::Host` without a part of the shared state of its own: it is handed
// copies taken under the program's lock before it starts.
#include <string>
#include <variant>
#include <vector>

#include "core/host.h"
#include "updates/offers.h"

namespace velorum::updates {

// A step of a renderer install ("listing", "downloading", "installing", then
// "done" from the start-up install) or of the launcher's own update
// ("downloading-launcher").
struct RendererStep {
  std::string step;
  bool operator==(const RendererStep&) const = default;
};

// The start-up check's offers that have an installed version; never empty.
struct UpdatesOffered {
  std::vector<UpdateOffer> offers;
  bool operator==(const UpdatesOffered&) const = default;
};

// The end of the install that follows a renderer switch in Settings.
struct RendererSwitched {
  bool ok = false;
  std::string message;
  bool operator==(const RendererSwitched&) const = default;
};

// The end of an update the player asked for.
struct UpdateFinished {
  ReleaseStream stream = ReleaseStream::Launcher;
  bool ok = false;
  std::string message;
  bool operator==(const UpdateFinished&) const = default;
};

using UpdateReport = std::variant<RendererStep, UpdatesOffered, RendererSwitched, UpdateFinished>;
using UpdatesHost = core::Host<core::NoShared, UpdateReport>;

}  // namespace velorum::updates
