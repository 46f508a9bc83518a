#include "launcher/saves_commands.h"

#include "platform/shell.h"

namespace velorum::launcher {

namespace {

using saves::LibraryKind;

Outcome<nlohmann::ordered_json> answer(const saves::ViewResult<saves::LibraryView>& view) {
  if (!view) return std::unexpected(view.error());
  return serialize_library_view(*view);
}

webview::FileFilter import_filter() {
  webview::FileFilter filter{std::string(saves::kImportFilterName), {}};
  for (auto extension : saves::kImportExtensions) filter.extensions.emplace_back(extension);
  return filter;
}

}  // namespace

nlohmann::ordered_json serialize_library_item(const saves::LibraryItem& item) {
  nlohmann::ordered_json json;
  json["id"] = item.id;
  json["name"] = item.name;
  json["active"] = item.active;
  json["modified"] = item.modified;
  return json;
}

nlohmann::ordered_json serialize_library_view(const saves::LibraryView& view) {
  nlohmann::ordered_json json;
  json["items"] = nlohmann::ordered_json::array();
  for (const auto& item : view.items) json["items"].push_back(serialize_library_item(item));
  json["status"] = view.status;
  json["folder"] = view.folder;
  // The page's delete question names the wastebasket as this system does.
  json["wastebasket"] = platform::wastebasket_name();
  return json;
}

Outcome<nlohmann::ordered_json> saves_list(const std::shared_ptr<SharedAppState>& shared) {
  return answer(saves::saves_view(shared->lock()->saves));
}

Outcome<nlohmann::ordered_json> replays_list(const std::shared_ptr<SharedAppState>& shared) {
  return answer(saves::replays_view(shared->lock()->saves));
}

Outcome<nlohmann::ordered_json> saves_activate(const std::string& id, const std::shared_ptr<SharedAppState>& shared) {
  return answer(saves::saves_activate(shared->lock()->saves, id));
}

Outcome<nlohmann::ordered_json> saves_delete(const std::string& id, const std::shared_ptr<SharedAppState>& shared) {
  return answer(saves::delete_library_item(shared->lock()->saves, id, LibraryKind::Saves));
}

Outcome<nlohmann::ordered_json> replays_delete(const std::string& id, const std::shared_ptr<SharedAppState>& shared) {
  return answer(saves::delete_library_item(shared->lock()->saves, id, LibraryKind::Replays));
}

Outcome<nlohmann::ordered_json> import_blocking(const FilePicker& pick, const std::shared_ptr<SharedAppState>& shared,
                                                LibraryKind kind) {
  const auto chosen = pick(std::string(saves::kImportDialogTitle), import_filter());
  if (!chosen) return nlohmann::ordered_json(nullptr);
  return answer(saves::import_into_library(shared->lock()->saves, *chosen, kind));
}

Outcome<nlohmann::ordered_json> saves_import(const App& app, const std::shared_ptr<SharedAppState>& shared) {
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
