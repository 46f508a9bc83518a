/*
 * Answers the page's save and replay commands. Each one passes a small body to under_lock, which
 * runs it on the saves state with the lock held and logs a failure after letting go; `answer` then
 * turns the resulting view into JSON. Imports take a longer path through import_blocking, which
 * picks and reads the file before it needs the lock. Saves and replays share this code and differ
 * in the LibraryKind or view function used.
 */
#include "launcher/saves_commands.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "platform/shell.h"

namespace velorum::launcher {

namespace {

using saves::LibraryKind;

// The body's result, made under the lock, with the folders to log in once
// the lock is let go. A failure is logged there.
template <class Body>
auto under_lock(const std::shared_ptr<SharedAppState>& shared, const Body& body) {
  // Declared outside the locked block so that it outlives the lock, which means the body's return
  // type must be default-constructible. It must also offer error(), as std::expected does.
  decltype(body(std::declval<saves::SavesState&>())) result;
  core::DataDirs dirs;
  {
    auto state = shared->lock();
    result = body(state->saves);
    dirs = state->data_dirs;
  }
  // Writing to the log touches the disk, so it waits until the lock is released.
  if (!result) core::append_log_line(dirs, fmt::format("save library: {}", result.error()));
  return std::pair(std::move(result), std::move(dirs));
}

// The body's view, or its failure.
template <class Body>
Outcome<nlohmann::ordered_json> answer(const std::shared_ptr<SharedAppState>& shared, const Body& body) {
  // The failure is already in the log by now, so it is only passed on to the page here.
  auto [view, dirs] = under_lock(shared, body);
  if (view) return serialize_library_view(*view);
  return std::unexpected(view.error());
}

webview::FileFilter import_filter() {
  webview::FileFilter filter{std::string(saves::kImportFilterName), {}};
  for (auto extension : saves::kImportExtensions) filter.extensions.emplace_back(extension);
  return filter;
}

}  // namespace

nlohmann::ordered_json serialize_library_item(const saves::LibraryItem& item) {
  nlohmann::ordered_json json;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the answer.
  json["id"] = item.id;
  json["name"] = item.name;
  json["active"] = item.active;
  json["modified"] = item.modified;
  return json;
}

nlohmann::ordered_json serialize_library_view(const saves::LibraryView& view) {
  nlohmann::ordered_json json;
  // Set even when there are no items: without it an empty library would give null instead of [].
  json["items"] = nlohmann::ordered_json::array();
  for (const auto& item : view.items) json["items"].push_back(serialize_library_item(item));
  json["status"] = view.status;
  json["folder"] = view.folder;
  // The page's delete question names the wastebasket as this system does.
  json["wastebasket"] = platform::wastebasket_name();
  return json;
}

Outcome<nlohmann::ordered_json> saves_list(const std::shared_ptr<SharedAppState>& shared) {
  return answer(shared, [&](saves::SavesState& state) { return saves::saves_view(state); });
}

Outcome<nlohmann::ordered_json> replays_list(const std::shared_ptr<SharedAppState>& shared) {
  return answer(shared, [&](saves::SavesState& state) { return saves::replays_view(state); });
}

Outcome<nlohmann::ordered_json> saves_activate(const std::string& id, const std::shared_ptr<SharedAppState>& shared) {
  return answer(shared, [&](saves::SavesState& state) { return saves::saves_activate(state, id); });
}

Outcome<nlohmann::ordered_json> saves_delete(const std::string& id, const std::shared_ptr<SharedAppState>& shared) {
  // Both delete commands call the same function, and the kind alone tells it which library the id
  // belongs to.
  return answer(shared,
                [&](saves::SavesState& state) { return saves::delete_library_item(state, id, LibraryKind::Saves); });
}

Outcome<nlohmann::ordered_json> replays_delete(const std::string& id, const std::shared_ptr<SharedAppState>& shared) {
  return answer(shared,
                [&](saves::SavesState& state) { return saves::delete_library_item(state, id, LibraryKind::Replays); });
}

nlohmann::ordered_json serialize_import_outcome(const saves::ImportOutcome& outcome) {
  // A braced list of pairs that each start with a string becomes a JSON object, with its keys in
  // this order.
  return {
      {"failed", outcome.failed}, {"added", outcome.added}, {"skipped", outcome.skipped}, {"message", outcome.message}};
}

// The order is pick, read, import under the lock, then log and answer. The picker is a parameter,
// so this flow does not depend on App.
Outcome<nlohmann::ordered_json> import_blocking(const FilePicker& pick, const std::shared_ptr<SharedAppState>& shared,
                                                LibraryKind kind) {
  const auto chosen = pick(std::string(saves::kImportDialogTitle), import_filter());
  // Choosing no file is a success with a null answer, which the page can tell from an error.
  if (!chosen) return nlohmann::ordered_json(nullptr);
  // Read before the lock: a file that is slow to read holds up no other command.
  const auto source = saves::read_import_source(*chosen);
  auto [imported, dirs] =
      under_lock(shared, [&](saves::SavesState& state) { return saves::import_into_library(state, source, kind); });
  // under_lock has logged this failure, so it is not logged again.
  if (!imported) return std::unexpected(imported.error());
  // An import that brought nothing in because of a failure is kept for support.
  const auto& outcome = imported->outcome;
  // With nothing added and a non-empty `skipped`, the line is written. With one item added and
  // others skipped it is not, unless `failed` is set.
  if (outcome.failed || (outcome.added == 0 && !outcome.skipped.empty()))
    core::append_log_line(
        dirs, fmt::format("import of {} brought nothing in: {}", core::path_text(*chosen), outcome.message));
  auto json = serialize_library_view(imported->view);
  // The answer is the usual library view with one more key at its end, so code that reads a view
  // can read this too.
  json["import"] = serialize_import_outcome(outcome);
  return json;
}

Outcome<nlohmann::ordered_json> saves_import(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  // Capturing `app` by reference works because the picker is called before import_blocking
  // returns.
  return import_blocking(
      [&app](const std::string& title, const webview::FileFilter& filter) { return app.pick_file(title, filter); },
      shared, LibraryKind::Saves);
}

Outcome<nlohmann::ordered_json> replays_import(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  return import_blocking(
      [&app](const std::string& title, const webview::FileFilter& filter) { return app.pick_file(title, filter); },
      shared, LibraryKind::Replays);
}

}  // namespace velorum::launcher
