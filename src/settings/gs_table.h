#pragma once
// The settings of the GS renderer program, read once from the table document
// built into the launcher, and the checks every renderer value passes before
// it is stored or written into the renderer INI.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::settings {

struct GsChoice {
  std::string name;    // the value as stored and offered
  std::string ini;     // the text the INI carries for it
  std::string status;  // "ok" when it may be chosen
};

struct GsRow {
  std::string id;
  std::string label;
  std::string help;
  std::string page;     // basic, advanced, hidden, mods
  std::string control;  // dropdown, slider, toggle, text, none
  std::string section;  // INI section; empty for a launcher-only row
  std::string key;      // INI key
  std::string type;     // bool, int, float, enum, string, path
  std::optional<double> min;
  std::optional<double> max;
  std::vector<GsChoice> choices;
  bool accept_ini = false;  // a choice's INI value stands for that choice
  std::string default_value;
  std::string written;  // always, when-set, launcher, never
  std::string status;   // ok, resolved, pending-TASK-NNN
  bool forced = false;  // fixed at the default
  std::string env;
};

// The parsed document before validation.
struct RawTable {
  std::int64_t schema_version = 0;
  std::vector<GsRow> setting;
};

struct TableError {
  std::string message;
};

struct GsTable {
  std::vector<GsRow> rows;  // document order
  const GsRow* find(std::string_view id) const;
};

// The table document as built into the launcher.
std::string_view gs_settings_document();

std::expected<RawTable, TableError> read_gs_table(std::string_view text);
std::expected<std::vector<GsRow>, TableError> validate_gs_table(std::string_view text);

// The built-in table, validated on first use by any thread; a document that
// fails is a defect of the build and stops the program.
const GsTable& gs_table();

// The rows a user may edit on the settings page, in document order.
std::vector<const GsRow*> gs_table_rows();

std::expected<std::string, std::string> check_gs_setting(std::string_view id, std::string_view value);
std::expected<std::string, std::string> check_row_value(const GsRow& row, std::string_view value);
std::expected<std::string, std::string> parse_gs_value(const GsRow& row, std::string_view value);
std::expected<void, std::string> check_range(const GsRow& row, double x);

std::string_view row_control(const GsRow& row);
std::string_view row_page(const GsRow& row);

std::optional<std::int64_t> is_integer_text(std::string_view text);
bool is_decimal_text(std::string_view text);
std::string integer_text(std::int64_t n);

}  // namespace velorum::settings
