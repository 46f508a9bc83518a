/*
 * Locates, parses, renders and updates the small JSON record of the installed versions. Reading
 * goes from a bounded file read through a UTF-8 check into the strict parser, where the schema
 * check and migration come before the members are taken. Writing renders the members into a fixed
 * text and hands it to the atomic writer. Errors carry a newer flag beside their text, and the
 * recording path uses it to tell a document it must leave alone from one it may replace with a
 * fresh record.
 */
#include "updates/version_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

#include "core/delete_guard.h"
#include "core/json_strict.h"
#include "core/text.h"
#include "platform/files.h"
#include "updates/file_io.h"
#include "updates/renderer.h"

namespace velorum::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDocument = "version.json";
// Four short members; a larger file is a damaged one, never read whole.
constexpr std::size_t kVersionFileLimit = std::size_t{64} * 1024;

const core::DocumentSchema& version_schema() {
  static const core::DocumentSchema schema{
      std::string(kDocument), "schema", {}, kVersionFileSchema, kVersionFileSchema};
  return schema;
}

// The flag stays false unless a caller asks for it, so only the schema comparison marks a document
// as a later launcher's.
std::unexpected<VersionFileError> failed(std::string text, bool newer = false) {
  return std::unexpected(VersionFileError{std::move(text), newer});
}

// Dumping through the JSON library adds the quotes and escapes, so a quote or backslash in a
// version cannot break the document. The replace handler substitutes invalid UTF-8, where the
// default one would throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

VersionFileLocation version_file_location(const fs::path& launcher_folder, const fs::path& fallback_folder) {
  // Whether the folder can be written is found by writing a small file there and removing it
  // again. The removal's error is dropped because the answer is already held in writable.
  const fs::path probe = launcher_folder / ".version-probe";
  const bool writable = write_whole(probe, "probe").has_value();
  std::error_code ignored;
  fs::remove(probe, ignored);
  if (writable) return {launcher_folder / kDocument, std::nullopt};
  return {fallback_folder / kDocument, fmt::format("install folder {} is not writable; version.json kept in {}",
                                                   core::path_text(launcher_folder), core::path_text(fallback_folder))};
}

std::expected<VersionFile, VersionFileError> parse_version_file(std::string_view text) {
  auto parsed = core::parse_json_strict(text);
  if (!parsed) return failed(fmt::format("version.json: {}", parsed.error()));
  core::Json& document = *parsed;
  // A document without the member skips this test and is left to check_schema.
  if (document.is_object() && document.contains("schema")) {
    if (auto once = core::json_member(document, "schema"); !once)
      return failed(fmt::format("version.json: {}", once.error()));
  }
  auto state = core::check_schema(version_schema(), document);
  if (!state) return failed(state.error());
  if (state->kind == core::SchemaState::Kind::Newer) {
    // The true is what later makes record_renderer_version return this error instead of starting a
    // fresh record.
    return failed(fmt::format("version.json is schema {}, newer than this launcher", state->schema), true);
  }
  // Migration runs before the members are read, so the code below only has to know the current
  // layout.
  if (auto migrated = core::migrate_document(version_schema(), document); !migrated) return failed(migrated.error());

  VersionFile file;
  auto schema = core::json_u32(document, "schema");
  if (!schema) return failed(fmt::format("version.json: {}", schema.error()));
  file.schema = *schema;
  auto launcher = core::json_text(document, "velorum");
  if (!launcher) return failed(fmt::format("version.json: {}", launcher.error()));
  file.launcher = std::move(*launcher);
  // An absent member and a null both leave the renderer empty; a number, list or object refuses
  // the whole document.
  if (document.contains("kz7gs")) {
    auto renderer = core::json_member(document, "kz7gs");
    if (!renderer) return failed(fmt::format("version.json: {}", renderer.error()));
    if ((*renderer)->is_string()) {
      file.renderer = (*renderer)->get<std::string>();
    } else if (!(*renderer)->is_null()) {
      return failed("version.json: kz7gs must be a text or null");
    }
  }
  auto settings = core::json_u32(document, "settings_schema");
  if (!settings) return failed(fmt::format("version.json: {}", settings.error()));
  file.settings_schema = *settings;
  return file;
}

std::expected<std::optional<VersionFile>, VersionFileError> read_version_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone does not count as a
  // missing file and goes on to the read.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
  auto text = platform::read_bounded_file(path, kVersionFileLimit);
  if (!text) return failed(text.error());
  if (core::sanitize_utf8(*text) != *text) {
    return failed(fmt::format("{}: stream did not contain valid UTF-8", core::path_text(path)));
  }
  auto file = parse_version_file(*text);
  if (!file) return std::unexpected(file.error());
  return std::optional<VersionFile>(std::move(*file));
}

// The doubled braces are fmt's escape for single ones. A missing renderer is written as a bare
// null, which parse_version_file reads back as an empty optional.
std::string version_file_text(const VersionFile& file) {
  return fmt::format("{{\n  \"schema\": {},\n  \"velorum\": {},\n  \"kz7gs\": {},\n  \"settings_schema\": {}\n}}\n",
                     file.schema, json_string(file.launcher), file.renderer ? json_string(*file.renderer) : "null",
                     file.settings_schema);
}

std::expected<void, std::string> write_version_file(const fs::path& path, const fs::path& root,
                                                    const VersionFile& file) {
  return write_file_atomic(root, path, version_file_text(file));
}

VersionFile new_version_file(std::string_view launcher_version, std::uint32_t settings_schema) {
  return VersionFile{kVersionFileSchema, std::string(launcher_version), std::nullopt, settings_schema};
}

// The running version wins in each case; the file only adds a note. A file saying 1.4.0 under a
// running 1.5.0 gives 1.5.0 with a note, and no file gives no note.
Reconciled reconcile_program_version(const std::optional<VersionFile>& file, std::string_view running) {
  Reconciled out{std::string(running), std::nullopt};
  if (file && file->launcher != running) {
    out.note =
        fmt::format("version.json says Velorum {}, the program is {}; using {}", file->launcher, running, running);
  }
  return out;
}

std::optional<VersionFile> with_renderer_version(const VersionFile& file, std::string_view running,
                                                 std::optional<core::Version> renderer) {
  VersionFile changed = file;
  changed.launcher = std::string(running);
  // Without a renderer argument the recorded one is kept, so the call can also refresh the
  // launcher's version alone.
  if (renderer) changed.renderer = core::version_text(*renderer);
  if (changed.launcher == file.launcher && changed.renderer == file.renderer) return std::nullopt;
  return changed;
}

std::expected<void, std::string> record_renderer_version(const fs::path& path, const fs::path& root,
                                                         core::Version renderer, std::string_view running) {
  if (auto refusal = core::check_delete_allowed(root, path)) return std::unexpected(*refusal);
  auto read = read_version_file(path);
  // A file of a newer launcher is never rewritten by this one.
  if (!read && read.error().newer) return std::unexpected(read.error().text);
  // A successful read may still hold no file, hence the second test. A missing file and an
  // unreadable one both lead to a fresh record; an existing record keeps its launcher text, since
  // running is used only for a fresh one.
  VersionFile file = read && *read ? **read : new_version_file(running, kSettingsSchema);
  file.renderer = core::version_text(renderer);
  return write_version_file(path, root, file);
}

}  // namespace velorum::updates
