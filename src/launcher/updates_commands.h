#pragma once
// The glue of the updates subsystem: its start-up work, the install after a
// renderer switch, and the events they send to the page.
#include <memory>

#include "launcher/command_glue.h"
#include "launcher/state.h"
#include "updates/install.h"

namespace velorum::launcher {

// Sends events to the page of this application; a failure to send is dropped.
updates::EmitFn page_events(const App& app);

// The last step of the first start-up thread.
void run_launch_updates(const App& app, const std::shared_ptr<SharedAppState>& shared);

// After each successful change of the `renderer` setting, with the lock released:
// installs the renderer on a thread of its own when the game files are set up
// and no acceptable renderer is in use.
void start_renderer_switch(const App& app, const std::shared_ptr<SharedAppState>& shared);

}  // namespace velorum::launcher
