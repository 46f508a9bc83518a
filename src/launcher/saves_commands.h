#pragma once
// The Saves and Replays tabs' commands: each takes the AppState lock for its
// library work and answers the fresh list. The import's file dialog runs on
// the blocking pool without the lock.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher/app_state.h"
#include "launcher/command_names.h"
#include "saves/views.h"

namespace velorum::launcher {

Outcome<nlohmann::ordered_json> saves_list(const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> replays_list(const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> saves_activate(const std::string& id, const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> saves_delete(const std::string& id, const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> replays_delete(const std::string& id, const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> saves_import(const App& app, const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> replays_import(const App& app, const std::shared_ptr<SharedAppState>& shared);

// The native file-open dialog: the chosen file, or none when it was closed.
using FilePicker =
    std::function<std::optional<std::filesystem::path>(const std::string& title, const webview::FileFilter& filter)>;

// Shows the dialog, then imports the chosen file under the lock; null when
// the dialog was cancelled.
Outcome<nlohmann::ordered_json> import_blocking(const FilePicker& pick, const std::shared_ptr<SharedAppState>& shared,
                                                saves::LibraryKind kind);

nlohmann::ordered_json serialize_library_item(const saves::LibraryItem& item);
nlohmann::ordered_json serialize_library_view(const saves::LibraryView& view);
// What an import brought in, beside its list: the page's notice at its end.
nlohmann::ordered_json serialize_import_outcome(const saves::ImportOutcome& outcome);

}  // namespace velorum::launcher
