/*
 * Loads the table of renderer settings from its TOML document, checks it, and judges setting
 * values against its rows. Loading runs in two stages: read_gs_table checks shape and field types,
 * then validate_gs_table applies the rules within and between rows. gs_table does this once, on
 * first use, and hands out the same table from then on. Value checks are layered: check_gs_setting
 * decides whether a user may set the row, check_row_value holds forced rows to their default, and
 * parse_gs_value checks and normalizes the text by type. Row validation uses the same value check
 * on defaults.
 */
#include "settings/gs_table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "settings/toml_document.h"

namespace velorum::settings {
namespace {

constexpr std::string_view kPendingPrefix = "pending-TASK-";

// Reads the keys of one table of the document, keeping the first fault.
class FieldReader {
 public:
  // Keeps a reference to the table, so the parsed document must outlive the reader.
  FieldReader(const toml::table& table, std::string where) : table_(table), where_(std::move(where)) {}

  // A fault is recorded and empty text returned, so a caller can read a whole row in a straight
  // line. It must look at error() before using the result.
  std::string text(std::string_view key, bool required) {
    const toml::node* node = table_.get(key);
    if (!node) {
      if (required) fail(key, "is missing");
      return {};
    }
    if (const auto* s = node->as_string()) return s->get();
    fail(key, "must be text");
    return {};
  }

  bool flag(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (!node) return false;
    if (const auto* b = node->as_boolean()) return b->get();
    fail(key, "must be true or false");
    return false;
  }

  std::optional<double> number(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    // TOML separates integers from floats; taking both lets a bound be written as 0 as well as
    // 0.0.
    if (const auto* i = node->as_integer()) return static_cast<double>(i->get());
    if (const auto* f = node->as_floating_point()) return f->get();
    fail(key, "must be a number");
    return std::nullopt;
  }

  const toml::node* node(std::string_view key) const { return table_.get(key); }
  void fail(std::string_view key, std::string_view what) {
    // Later faults are ignored, so the message names the first key that failed.
    if (!error_) error_ = fmt::format("{}: key '{}' {}", where_, key, what);
  }
  const std::optional<std::string>& error() const { return error_; }
  const std::string& where() const { return where_; }

 private:
  const toml::table& table_;
  std::string where_;
  std::optional<std::string> error_;
};

std::expected<GsChoice, std::string> read_choice(const toml::node& node, const std::string& where) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(fmt::format("{}: a choice must be a table", where));
  FieldReader fields(*table, where);
  GsChoice choice{
      .name = fields.text("name", true), .ini = fields.text("ini", false), .status = fields.text("status", true)};
  if (const auto& error = fields.error()) return std::unexpected(*error);
  return choice;
}

std::expected<GsRow, std::string> read_row(const toml::table& table, std::size_t number) {
  // The number counts from 1 and is the row's place in the document, which identifies a row even
  // when its id is missing or broken.
  FieldReader fields(table, fmt::format("setting {}", number));
  GsRow row;
  row.id = fields.text("id", true);
  row.label = fields.text("label", true);
  row.help = fields.text("help", false);
  row.page = fields.text("page", false);
  row.control = fields.text("control", false);
  row.section = fields.text("section", false);
  row.key = fields.text("key", false);
  row.type = fields.text("type", true);
  row.min = fields.number("min");
  row.max = fields.number("max");
  if (const toml::node* choices = fields.node("choices")) {
    if (const auto* array = choices->as_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        auto choice = read_choice(*array->get(i), fmt::format("{} choice {}", fields.where(), i + 1));
        // A broken choice returns at once, ahead of any fault already recorded for the row itself.
        if (!choice) return std::unexpected(choice.error());
        row.choices.push_back(std::move(*choice));
      }
    } else {
      fields.fail("choices", "must be an array");
    }
  }
  row.accept_ini = fields.flag("accept_ini");
  row.default_value = fields.text("default", true);
  row.written = fields.text("written", true);
  row.status = fields.text("status", true);
  row.forced = fields.flag("forced");
  row.env = fields.text("env", false);
  // The faults of the plain fields surface here, after the last one has been read.
  if (const auto& error = fields.error()) return std::unexpected(*error);
  return row;
}

// The first character must be a letter, so "a1_b" passes while "1a" and "_a" do not.
bool is_lower_id(std::string_view id) {
  if (id.empty() || id[0] < 'a' || id[0] > 'z') return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_pending_status(std::string_view status) {
  // The length must be the prefix plus exactly three characters, which the next line then requires
  // to be digits.
  if (!status.starts_with(kPendingPrefix) || status.size() != kPendingPrefix.size() + 3) return false;
  return std::ranges::all_of(status.substr(kPendingPrefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::ranges::find(list, value) != list.end();
}

// Returns the first broken rule, or nothing for a good row. The earlier rows are those already
// accepted, so of two clashing rows the later one is blamed.
std::optional<std::string> row_problem(const GsRow& row, const std::vector<GsRow>& earlier) {
  const std::string& id = row.id;
  if (std::ranges::any_of(earlier, [&](const GsRow& r) { return r.id == id; }))
    return fmt::format("{}: duplicate id", id);
  if (!is_lower_id(id)) return fmt::format("{}: id must be lowercase letters, digits and underscores", id);
  if (!is_one_of(row.type, {"int", "bool", "enum", "path", "float", "string"})) {
    return fmt::format("{}: unknown type {}", id, row.type);
  }
  if (!is_one_of(row.written, {"never", "when-set", "launcher", "always"})) {
    return fmt::format("{}: unknown written value {}", id, row.written);
  }
  // A row with a section but no key, or the reverse, is neither placed nor unplaced. With status
  // ok it therefore fails whichever of the two placement rules applies to it.
  bool placed = !row.section.empty() && !row.key.empty();
  bool unplaced = row.section.empty() && row.key.empty();
  auto launcher_only = fmt::format("{}: launcher-only row must have no INI section or key", id);
  if (row.status == "ok") {
    if (row.written == "never" && !unplaced) return launcher_only;
    if (row.written != "never" && !placed) return fmt::format("{}: settable row needs an INI section and key", id);
  } else if (row.status == "resolved" || is_pending_status(row.status)) {
    if (row.written == "never" && !unplaced) return launcher_only;
    if (row.written == "always" || row.written == "launcher") {
      return fmt::format("{}: {} rows must have status ok", id, row.written);
    }
  } else {
    return fmt::format("{}: status must be ok, resolved or pending-TASK-NNN", id);
  }
  if (row.type == "path" && row.written != "launcher")
    return fmt::format("{}: path rows are launcher-supplied only", id);
  if (row.type == "enum") {
    std::set<std::string_view> names;
    for (const auto& choice : row.choices) names.insert(choice.name);
    // The set drops repeated names, so a smaller count means a duplicate. Names must be unique
    // because a chosen value is stored and looked up by name.
    if (names.size() != row.choices.size()) return fmt::format("{}: duplicate choice names", id);
    // This also refuses an ok enum row with no choices, since none_of is true for an empty list.
    if (row.status == "ok" && std::ranges::none_of(row.choices, [](const GsChoice& c) { return c.status == "ok"; })) {
      return fmt::format("{}: ok enum row needs at least one ok choice", id);
    }
  }
  if (row.forced && (row.page != "hidden" || row.written != "always" || row.status != "ok")) {
    return fmt::format("{}: forced rows must be page hidden, written always and status ok", id);
  }
  // Checking defaults at load time means a bad one is found before a game start needs it. Rows
  // that are not ok are left out, because the value check refuses them whatever the value.
  if (row.status == "ok" && (row.written == "when-set" || row.written == "always") && row.type != "path") {
    if (auto checked = check_row_value(row, row.default_value); !checked) {
      return fmt::format("{}: default refused: {}", id, checked.error());
    }
  }
  // Limited to placed rows: unplaced ones share an empty section and key and would otherwise count
  // as duplicates of each other.
  if (placed &&
      std::ranges::any_of(earlier, [&](const GsRow& r) { return r.section == row.section && r.key == row.key; })) {
    return fmt::format("{}: duplicate INI key {} {}", id, row.section, row.key);
  }
  return std::nullopt;
}

}  // namespace

// Null means an unknown id. The pointer refers into this table's own rows.
const GsRow* GsTable::find(std::string_view id) const {
  auto it = std::ranges::find(rows, id, &GsRow::id);
  return it != rows.end() ? &*it : nullptr;
}

// Checks structure and field types but not meaning: an unknown row type or a duplicate id still
// passes here and is caught by validate_gs_table.
std::expected<RawTable, TableError> read_gs_table(std::string_view text) {
  auto fault = [](std::string_view what) {
    return std::unexpected(TableError{fmt::format("GS settings table: {}", what)});
  };
  auto document = parse_toml(text);
  if (!document) return fault(document.error());
  RawTable raw;
  const toml::node* schema = document->get("schema_version");
  if (!schema) return fault("key 'schema_version' is missing");
  if (!schema->is_integer()) return fault("key 'schema_version' must be an integer");
  raw.schema_version = schema->as_integer()->get();
  const toml::node* settings = document->get("setting");
  if (!settings) return fault("key 'setting' is missing");
  const auto* array = settings->as_array();
  if (!array) return fault("key 'setting' must be an array of tables");
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto* table = array->get(i)->as_table();
    if (!table) return fault(fmt::format("setting {} must be a table", i + 1));
    auto row = read_row(*table, i + 1);
    if (!row) return fault(row.error());
    raw.setting.push_back(std::move(*row));
  }
  return raw;
}

std::expected<std::vector<GsRow>, TableError> validate_gs_table(std::string_view text) {
  auto raw = read_gs_table(text);
  if (!raw) return std::unexpected(raw.error());
  if (raw->schema_version != 1) return std::unexpected(TableError{"GS settings table schema_version must be 1"});
  std::vector<GsRow> rows;
  rows.reserve(raw->setting.size());
  for (auto& row : raw->setting) {
    // The row is tested before it is moved into the list, so it is compared with its predecessors
    // and never with itself.
    if (auto problem = row_problem(row, rows)) return std::unexpected(TableError{std::move(*problem)});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The static is initialized on the first call, once even with several threads. Pointers to its
// rows stay valid until the program ends, which lets other code keep them.
const GsTable& gs_table() {
  static const GsTable table = [] {
    auto rows = validate_gs_table(gs_settings_document());
    if (!rows) {
      // A faulty table leaves no usable settings, so the program stops with the message instead of
      // returning an error to each caller.
      std::fprintf(stderr, "docs/launcher/gs-settings.toml is valid: %s\n", rows.error().message.c_str());
      std::abort();
    }
    return GsTable{std::move(*rows)};
  }();
  return table;
}

// The rows a settings page can offer, in table order: hidden and mods pages, rows that are not ok,
// and rows the user does not control are left out. The pointers refer into the shared table.
std::vector<const GsRow*> gs_table_rows() {
  std::vector<const GsRow*> out;
  for (const auto& row : gs_table().rows) {
    if (row.page == "hidden" || row.page == "mods" || row.status != "ok") continue;
    if (row.written == "never" || row.written == "launcher") continue;
    if (row.type == "enum" && std::ranges::none_of(row.choices, [](const GsChoice& c) { return c.status == "ok"; })) {
      continue;
    }
    out.push_back(&row);
  }
  return out;
}

std::expected<std::string, std::string> check_gs_setting(std::string_view id, std::string_view value) {
  const GsRow* row = gs_table().find(id);
  if (!row) return std::unexpected(fmt::format("unknown GS setting '{}'", id));
  // Tested before the value is looked at, so the refusal explains who owns the row even when the
  // text is also malformed.
  if (row->written == "never" || row->written == "launcher" || row->type == "path") {
    return std::unexpected(fmt::format("{} is set by the launcher, not by a user setting", id));
  }
  // Applies to user settings alone; check_row_value does not look at the page.
  if (row->page == "mods") return std::unexpected(fmt::format("{} is not available in this release", id));
  return check_row_value(*row, value);
}

std::expected<std::string, std::string> check_row_value(const GsRow& row, std::string_view value) {
  auto checked = parse_gs_value(row, value);
  // An unforced row is done after parsing. For a forced row both texts are normalized before the
  // comparison, so an integer default of "5" also accepts "05" but refuses "6".
  if (!checked || !row.forced) return checked;
  auto fixed = parse_gs_value(row, row.default_value);
  if (!fixed) return fixed;
  if (*checked != *fixed) return std::unexpected(fmt::format("{} is fixed at {} in this release", row.id, *fixed));
  return checked;
}

std::expected<std::string, std::string> parse_gs_value(const GsRow& row, std::string_view value) {
  const std::string& id = row.id;
  // Paths are handled before the status check. A line break would split the value over two INI
  // lines, so it is refused, as is an empty path.
  if (row.type == "path") {
    if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(fmt::format("{} must be a single-line folder path", id));
    }
    return std::string(value);
  }
  if (row.status != "ok") return std::unexpected(fmt::format("{} is not settable yet ({})", id, row.status));
  if (row.type == "int") {
    // The number is written back from its parsed form, so "007" becomes "7" and "-0" becomes "0".
    auto n = is_integer_text(value);
    if (!n) return std::unexpected(fmt::format("{} must be an integer, got {}", id, core::quoted_text(value)));
    if (auto in_range = check_range(row, static_cast<double>(*n)); !in_range) return std::unexpected(in_range.error());
    return integer_text(*n);
  }
  if (row.type == "float") {
    double x = 0;
    // The text check comes first because from_chars alone would also take forms such as "1e5",
    // "inf" and "nan". A NaN would pass the range check, since both of its comparisons would be
    // false.
    if (!is_decimal_text(value) || std::from_chars(value.data(), value.data() + value.size(), x).ec != std::errc{}) {
      return std::unexpected(fmt::format("{} must be a number, got {}", id, core::quoted_text(value)));
    }
    if (auto in_range = check_range(row, x); !in_range) return std::unexpected(in_range.error());
    // Unlike integers, decimals keep their spelling: "1.50" stays "1.50".
    return std::string(value);
  }
  if (row.type == "bool") {
    if (value != "true" && value != "false") {
      return std::unexpected(fmt::format("{} must be true or false, got {}", id, core::quoted_text(value)));
    }
    return std::string(value);
  }
  if (row.type == "enum") {
    auto named = [&](std::string_view name) { return std::ranges::find(row.choices, name, &GsChoice::name); };
    // Names are tried before INI texts, so a value that is one choice's name and another's INI
    // text means the first. Either way the result is the choice's name.
    auto choice = named(value);
    if (choice == row.choices.end() && row.accept_ini) {
      auto by_ini = std::ranges::find(row.choices, value, &GsChoice::ini);
      if (by_ini != row.choices.end()) choice = by_ini;
    }
    if (choice == row.choices.end()) {
      std::vector<std::string_view> names;
      names.reserve(row.choices.size());
      for (const auto& c : row.choices) names.push_back(c.name);
      // Sorted, so the message does not depend on the order of choices in the table.
      std::ranges::sort(names);
      return std::unexpected(
          fmt::format("{} must be one of {}, got {}", id, fmt::join(names, ", "), core::quoted_text(value)));
    }
    // The row being ok is not enough: a single choice can still be pending, and it is refused with
    // its own status.
    if (choice->status != "ok") {
      return std::unexpected(fmt::format("{}={} is not settable yet ({})", id, choice->name, choice->status));
    }
    return choice->name;
  }
  // Rows of type "string" end here, since that type is valid in the table but has no value form.
  return std::unexpected(fmt::format("{} cannot be set from a value (type {})", id, row.type));
}

std::expected<void, std::string> check_range(const GsRow& row, double x) {
  // Both bounds are required, so a numeric row with one of them missing accepts no value. The
  // bounds themselves are allowed values.
  if (!row.min || !row.max) return std::unexpected(fmt::format("{} has no range", row.id));
  if (x < *row.min || x > *row.max) {
    return std::unexpected(fmt::format("{} must be from {} to {}, got {}", row.id, core::plain_number_text(*row.min),
                                       core::plain_number_text(*row.max), core::plain_number_text(x)));
  }
  return {};
}

std::string_view row_control(const GsRow& row) {
  // An empty or unknown control is drawn as a dropdown. The view may point into the row, so it
  // must not outlive it.
  return is_one_of(row.control, {"dropdown", "slider", "toggle"}) ? std::string_view(row.control) : "dropdown";
}

std::string_view row_page(const GsRow& row) {
  // A row without a known page goes to the advanced page; gs_table_rows offers such rows too,
  // since it leaves out just "hidden" and "mods".
  return is_one_of(row.page, {"basic", "advanced", "hidden", "mods"}) ? std::string_view(row.page) : "advanced";
}

std::optional<std::int64_t> is_integer_text(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  // Refuses a lone minus, a plus sign and spaces before the number is parsed.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t n = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), n);
  // Catches numbers too large for 64 bits: 9223372036854775808 is all digits but one past the
  // maximum, so it gives none.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

bool is_decimal_text(std::string_view text) {
  auto digits = [](std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (text.starts_with('-')) text.remove_prefix(1);
  auto point = text.find('.');
  if (point == std::string_view::npos) return digits(text);
  // Digits are needed on both sides of the point: "-0.25" passes, ".5" and "5." do not. A second
  // point lands in the fraction and fails there.
  return digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

std::string integer_text(std::int64_t n) { return fmt::format("{}", n); }

}  // namespace velorum::settings
