/*
 * Loads, upgrades and saves the settings document. load_settings checks size, encoding, syntax and
 * schema in that order, runs the migration steps on a JSON form of an older document, writes the
 * result back and passes the text to parse_settings. That fills a Settings record through the
 * checks in settings.cpp and turns single bad entries into notes. A load always yields a usable
 * record: when the file as a whole cannot be used, the caller gets defaults and a note. Saving
 * builds the entire text from the record, so player comments and unknown keys in the file do not
 * survive it.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/folders.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "settings/display_plan.h"
#include "settings/toml_document.h"

namespace velorum::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The named top-level table of a document, or null when it is missing or no table.
json* table_of(json& document, const char* name) {
  // The null answer is meant to be passed on: the helpers below accept it, so a migration step
  // need not test for each table.
  if (!document.is_object()) return nullptr;
  auto it = document.find(name);
  return it != document.end() && it->is_object() ? &*it : nullptr;
}

// Erasing a key that is absent does nothing, so a step can list every key an old file might hold.
void remove_keys(json* table, std::initializer_list<const char*> keys) {
  if (!table) return;
  for (const char* key : keys) table->erase(key);
}

// A value already there is kept, whatever its type, and a missing table is not created.
void set_if_missing(json* table, const char* key, const char* value) {
  if (table && !table->contains(key)) (*table)[key] = value;
}

// A value that is not text counts as missing and gives the fallback.
std::string text_or(const json* table, const char* key, const char* fallback) {
  if (table) {
    auto it = table->find(key);
    if (it != table->end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Changes nothing, but keeps the chain of steps without a gap from schema 0.
std::expected<void, std::string> step_0_to_1(json&) { return {}; }

// Turns a stored fullscreen "off" into "on" unless [choices] holds fullscreen = true, the mark
// that the player picked the value. Only a boolean true counts as that mark.
std::expected<void, std::string> step_1_to_2(json& document) {
  json* choices = table_of(document, "choices");
  if (choices && choices->contains("fullscreen") && (*choices)["fullscreen"] == true) return {};
  json* settings = table_of(document, "settings");
  if (settings && settings->contains("fullscreen") && (*settings)["fullscreen"] == "off") {
    (*settings)["fullscreen"] = "on";
  }
  return {};
}

// The next step removes this key again. Each step only turns its own schema into the following
// one, so it need not know what later steps do.
std::expected<void, std::string> step_2_to_3(json& document) {
  set_if_missing(table_of(document, "settings"), "widescreen", "on");
  return {};
}

// A removed row must go from [settings] and from [choices] alike, or its mark would outlive it.
std::expected<void, std::string> step_3_to_4(json& document) {
  json* settings = table_of(document, "settings");
  remove_keys(settings, {"input_resolution", "widescreen"});
  set_if_missing(settings, "aspect_ratio", "auto");
  set_if_missing(settings, "aspect_custom", "233");
  remove_keys(table_of(document, "choices"), {"input_resolution", "widescreen"});
  remove_keys(table_of(document, "gs"), {"aspect"});
  return {};
}

std::expected<void, std::string> step_4_to_5(json& document) {
  json* settings = table_of(document, "settings");
  remove_keys(settings, {"aspect_ratio", "aspect_custom"});
  set_if_missing(settings, "monitor", "primary");
  set_if_missing(settings, "resolution", "desktop");
  set_if_missing(settings, "render_scale", "100");
  remove_keys(table_of(document, "choices"), {"aspect_ratio", "aspect_custom"});
  // set_gs_setting refuses "upscale", so an entry left here would bring a note when the migrated
  // text is parsed.
  remove_keys(table_of(document, "gs"), {"upscale", "aspect"});
  return {};
}

std::expected<void, std::string> step_5_to_6(json& document) {
  if (json* gs = table_of(document, "gs"); gs && gs->contains("hw_download_mode")) {
    // Read before the key is erased. "accurate" simply disappears; any other value becomes
    // performance_mode "no-readbacks", replacing a performance_mode already stored.
    bool accurate = (*gs)["hw_download_mode"] == "accurate";
    gs->erase("hw_download_mode");
    if (!accurate) (*gs)["performance_mode"] = "no-readbacks";
  }
  json* settings = table_of(document, "settings");
  if (!settings) return {};
  // A fixed resolution equal to the chosen monitor's own size becomes "desktop": "1920x1080"
  // splits at the x into 1920 and 1080 and is replaced if the monitor entry has that width and
  // height. If the monitor text does not parse, or the resolution has no x, as in "desktop",
  // nothing changes.
  auto monitor = parse_monitor_value(text_or(settings, "monitor", "primary"));
  std::string resolution = text_or(settings, "resolution", "desktop");
  auto x = resolution.find('x');
  if (monitor && x != std::string::npos) {
    auto width = parse_dimension(std::string_view(resolution).substr(0, x));
    auto height = parse_dimension(std::string_view(resolution).substr(x + 1));
    if (width == monitor->width && height == monitor->height) (*settings)["resolution"] = "desktop";
  }
  return {};
}

// "facet11" is no longer a choice of the renderer row. Without this step the loader would also end
// at "pcsx2", the default, but with a note about a refused value.
std::expected<void, std::string> step_6_to_7(json& document) {
  json* settings = table_of(document, "settings");
  if (settings && settings->contains("renderer") && (*settings)["renderer"] == "facet11") {
    (*settings)["renderer"] = "pcsx2";
  }
  return {};
}

// Appends to the whole name and keeps the extension: settings.toml becomes settings.toml.bad.
fs::path beside(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  out += std::string(suffix);
  return out;
}

LoadedSettings defaults_with(std::string note) { return {Settings{}, {std::move(note)}}; }

// A file that was read but cannot be used is renamed to .bad, or, when an
// earlier one is kept there, to the next free ".bad-{n}": the player's own
// settings may be in the first, so no later move takes its place. A failed
// rename changes nothing for this run.
LoadedSettings move_aside(const fs::path& file, std::string_view message) {
  const fs::path first = beside(file, ".bad");
  const auto moved = platform::rename_aside(file, first);
  return defaults_with(fmt::format("{}; moved to {}", message, core::path_text(moved.value_or(first))));
}

// The key is written bare and the value as it stands, so the key must be valid without quotes and
// the value must already be TOML, such as true or the result of toml_string.
void put_line(std::string& out, std::string_view key, std::string_view quoted_value) {
  out += fmt::format("{} = {}\n", key, quoted_value);
}

}  // namespace

std::string SettingsFileError::text() const {
  switch (kind) {
    case Kind::InvalidToml:
      return fmt::format("settings file is not valid TOML: {}", message);
    case Kind::NewerSchema:
      return fmt::format("settings file uses schema {}, newer than this launcher", schema);
    case Kind::Io:
      // Leaves the switch for the general text below.
      break;
  }
  return fmt::format("settings file: {}", message);
}

const core::DocumentSchema& settings_schema() {
  // Each number is the schema a step starts from, so {4, step_4_to_5} takes a document from 4 to
  // 5. Raising kSettingsSchema calls for a new step at the end of this list.
  static const core::DocumentSchema schema{
      .document = "settings.toml",
      .key = "schema_version",
      .migrations = {{0, step_0_to_1},
                     {1, step_1_to_2},
                     {2, step_2_to_3},
                     {3, step_3_to_4},
                     {4, step_4_to_5},
                     {5, step_5_to_6},
                     {6, step_6_to_7}},
      .first = 0,
      .current = kSettingsSchema,
  };
  return schema;
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and be
    // taken for control characters.
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls.
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string write_settings_file(const Settings& settings) {
  std::string out = "# Velorum settings. Changes apply the next time you play.\n";
  // Has to stand before the first table header, because TOML would otherwise count the key as part
  // of that table.
  out += fmt::format("schema_version = {}\n", kSettingsSchema);
  out += "\n[settings]\n";
  for (const auto& row : launcher_rows()) {
    auto it = settings.values.find(row.id);
    // A row missing from the map is written with its default, so [settings] always lists every
    // row.
    put_line(out, row.id, toml_string(it != settings.values.end() ? it->second : row.default_value));
  }
  // Empty tables are left out; [install] below is written even without a disc path.
  if (!settings.choices.empty()) {
    out += "\n[choices]\n";
    for (const auto& id : settings.choices) put_line(out, id, "true");
  }
  if (!settings.gs.empty()) {
    out += "\n[gs]\n";
    for (const auto& [id, value] : settings.gs) put_line(out, id, toml_string(value));
  }
  if (settings.skip_launcher || settings.skip_renderer) {
    out += "\n[updates]\n";
    if (settings.skip_launcher)
      put_line(out, "skip_launcher", toml_string(core::version_text(*settings.skip_launcher)));
    if (settings.skip_renderer)
      put_line(out, "skip_renderer", toml_string(core::version_text(*settings.skip_renderer)));
  }
  out += "\n[install]\n";
  if (settings.disc_path) put_line(out, "disc_path", toml_string(core::path_text(*settings.disc_path)));
  if (settings.game_dir) {
    out += "\n[dev]\n";
    put_line(out, "game_dir", toml_string(core::path_text(*settings.game_dir)));
  }
  return out;
}

// Works on text alone and touches no file. Only invalid TOML or a newer schema fails the whole
// parse; other problems cost one entry. It does not migrate: an older document has to go through
// load_settings first.
std::expected<LoadedSettings, SettingsFileError> parse_settings(std::string_view text) {
  auto document = parse_toml(text);
  if (!document) return std::unexpected(SettingsFileError{SettingsFileError::Kind::InvalidToml, document.error()});
  // A schema_version that is missing or not an integer does not stop the parse here.
  if (auto schema = (*document)["schema_version"].value_exact<std::int64_t>(); schema && *schema > kSettingsSchema) {
    // Capped before the cast, because the error field has 32 bits: 5000000000 is reported as
    // 4294967295 instead of wrapping to 705032704.
    auto newer = static_cast<std::uint32_t>(std::min<std::int64_t>(*schema, UINT32_MAX));
    return std::unexpected(SettingsFileError{SettingsFileError::Kind::NewerSchema, {}, newer});
  }
  LoadedSettings loaded;
  Settings& settings = loaded.settings;
  if (const auto* table = document->get_as<toml::table>("settings")) {
    for (auto&& [key, value] : *table) {
      std::string_view id = key.str();
      // Known rows come first, then retired ids, whose note gives the reason, then everything
      // else. None of these cases stops the loop.
      if (launcher_row(id)) {
        if (const auto* s = value.as_string()) {
          if (auto note = load_launcher_value(settings, id, s->get())) loaded.notes.push_back(std::move(*note));
        } else {
          loaded.notes.push_back(fmt::format("setting '{}' is not text; using the default", id));
        }
      } else if (auto reason = retired_setting_reason(id)) {
        loaded.notes.push_back(fmt::format("setting '{}' is no longer used ({}); ignored", id, *reason));
      } else {
        loaded.notes.push_back(fmt::format("unknown setting '{}' ignored", id));
      }
    }
  }
  if (const auto* table = document->get_as<toml::table>("choices")) {
    for (auto&& [key, value] : *table) {
      // Marks for ids that are no row are dropped without a note; kept, they would be written back
      // at every save.
      if (launcher_row(key.str()) && value.value_exact<bool>() == true) settings.choices.emplace(key.str());
    }
  }
  if (const auto* table = document->get_as<toml::table>("gs")) {
    for (auto&& [key, value] : *table) {
      if (const auto* s = value.as_string()) {
        // A refused value is not stored, so gs_setting_value falls back to the table default for
        // that id.
        if (auto stored = set_gs_setting(settings, key.str(), s->get()); !stored) {
          loaded.notes.push_back(fmt::format("{}; using the default", stored.error()));
        }
      } else {
        loaded.notes.push_back(fmt::format("gs setting '{}' is not text; using the default", key.str()));
      }
    }
  }
  // A missing [install] table or key yields no value here, and an empty path counts as no disc
  // chosen.
  if (auto disc = (*document)["install"]["disc_path"].value_exact<std::string>(); disc && !disc->empty()) {
    settings.disc_path = core::path_from_text(*disc);
  }
  if (auto game_dir = (*document)["dev"]["game_dir"].value_exact<std::string>()) {
    settings.game_dir = core::path_from_text(*game_dir);
  }
  // Version text that does not parse gives no skipped version and no note.
  auto version_at = [&](const char* key) -> std::optional<core::Version> {
    auto text = (*document)["updates"][key].value_exact<std::string>();
    return text ? core::parse_version(*text) : std::nullopt;
  };
  settings.skip_launcher = version_at("skip_launcher");
  settings.skip_renderer = version_at("skip_renderer");
  return loaded;
}

LoadedSettings load_settings(const fs::path& file) {
  std::error_code status_error;
  // A missing file is the normal first start and gives defaults without a note. The error_code
  // form does not throw; other status problems go on to the read below, which reports them.
  if (fs::status(file, status_error).type() == fs::file_type::not_found) return {};
  // The extra byte tells a file over the limit from one exactly at it, without asking for all of a
  // huge file.
  auto read = platform::read_regular_file(file, kSettingsFileLimit + 1);
  // A file that could not be read stays where it is, since nothing is known about its content.
  if (!read) return defaults_with(fmt::format("settings file unreadable: {}", read.error()));
  std::string text = std::move(*read);
  // Both are files the launcher cannot use; left in place, the next save would overwrite them unseen.
  if (text.size() > kSettingsFileLimit) {
    return move_aside(file, fmt::format("settings file is larger than {} bytes", kSettingsFileLimit));
  }
  // If cleaning the text would change it, it was not valid UTF-8.
  if (core::sanitize_utf8(text) != text) return move_aside(file, "settings file is not UTF-8 text");

  auto table = parse_toml(text);
  if (!table) return move_aside(file, SettingsFileError{SettingsFileError::Kind::InvalidToml, table.error()}.text());
  json document = toml_to_json(*table);
  auto state = core::check_schema(settings_schema(), document);
  if (!state) return move_aside(file, state.error());

  std::vector<std::string> notes;
  if (state->kind == core::SchemaState::Kind::Older) {
    // The copy is made before anything is altered, and a failed copy ends the migration. The name
    // holds the old schema and the time, so upgrades at different times keep separate copies.
    fs::path copy = beside(file, fmt::format(".bak-schema{}-{}", state->schema, core::unix_seconds()));
    std::error_code copy_error;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) return move_aside(file, fmt::format("settings backup: {}", copy_error.message()));
    // The steps change the document in memory; the file itself is replaced only once the result
    // has been turned back into TOML.
    auto migrated = core::migrate_document(settings_schema(), document);
    if (!migrated) return move_aside(file, migrated.error());
    auto new_table = json_to_toml(document);
    if (!new_table) return move_aside(file, fmt::format("settings migration: {}", new_table.error()));
    // Replaces the text read earlier, so the parse below sees the migrated content.
    text = toml_text(*new_table);
    if (auto written = platform::replace_file(file, text); !written) return move_aside(file, written.error());
    notes.push_back(fmt::format("settings migrated from schema {} to {}; copy kept at {}", *migrated, kSettingsSchema,
                                core::path_text(copy)));
  }

  // The text is either the original at the current schema or the migrated one, so both take the
  // same path from here.
  auto parsed = parse_settings(text);
  if (parsed) {
    // Puts the migration note ahead of the notes on single settings.
    notes.insert(notes.end(), parsed->notes.begin(), parsed->notes.end());
    parsed->notes = std::move(notes);
    return std::move(*parsed);
  }
  if (parsed.error().kind == SettingsFileError::Kind::NewerSchema) {
    // Unlike the other failures after reading, this one does not rename the file: it is sound and
    // belongs to a newer launcher.
    return defaults_with(
        fmt::format("settings file uses schema {}; defaults used and the file is kept", parsed.error().schema));
  }
  return move_aside(file, parsed.error().text());
}

std::expected<void, SettingsFileError> save_settings_file(const fs::path& file, const Settings& settings) {
  auto fail = [](std::string message) {
    return std::unexpected(SettingsFileError{SettingsFileError::Kind::Io, std::move(message)});
  };
  // A bare file name has no parent, so there is no folder to create.
  if (file.has_parent_path()) {
    if (auto made = core::ensure_folder(file.parent_path()); !made) return fail(made.error());
  }
  // The full text is built before the file is touched. A failure comes back as an Io error with
  // the platform's message.
  if (auto written = platform::replace_file(file, write_settings_file(settings)); !written) {
    return fail(written.error());
  }
  return {};
}

}  // namespace velorum::settings
