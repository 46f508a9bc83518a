#include "platform/registry.h"

#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/linux/registry_file.h"
#include "platform/linux/xdg.h"

namespace velorum::platform {
namespace {

// A read buffer of 4096 bytes: 2048 UTF-16 units with the terminator.
constexpr std::size_t kMaxUnits = 2048;

std::mutex files_mutex;
std::optional<std::filesystem::path> overrides[2];

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Registry names ignore letter case, and "\" separates key levels.
bool same_name(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }
bool inside_key(std::string_view key, std::string_view parent) {
  return key.size() > parent.size() && key[parent.size()] == '\\' && same_name(key.substr(0, parent.size()), parent);
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // each character once
    if ((c & 0xF8) == 0xF0) ++units;  // and its second half beyond the basic plane
  }
  return units;
}

std::optional<nlohmann::json> load(RegistryHive hive) {
  auto text = read_file(registry_file(hive));
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::expected<void, std::string> save(RegistryHive hive, const nlohmann::json& doc) {
  auto file = registry_file(hive);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return replace_file(file, doc.dump(2) + "\n");
}

std::optional<std::string> read_text(RegistryHive hive, std::string_view key, std::string_view name) {
  auto doc = load(hive);
  if (!doc) return std::nullopt;
  for (const auto& [k, values] : doc->items()) {
    if (!same_name(k, key) || !values.is_object()) continue;
    for (const auto& [n, value] : values.items()) {
      if (!same_name(n, name)) continue;
      if (!value.is_string()) return std::nullopt;
      std::string text = value.get<std::string>();
      if (utf16_units(text) + 1 > kMaxUnits) return std::nullopt;
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path registry_file(RegistryHive hive) {
  {
    std::lock_guard lock(files_mutex);
    if (auto& o = overrides[static_cast<int>(hive)]) return *o;
  }
  if (hive == RegistryHive::Machine) return "/etc/velorum/registry.json";
  auto config = detail::xdg_folder("XDG_CONFIG_HOME", ".config");
  return config ? *config / "velorum" / "registry.json" : std::filesystem::path();
}

void set_registry_file(RegistryHive hive, std::filesystem::path file) {
  std::lock_guard lock(files_mutex);
  overrides[static_cast<int>(hive)] = std::move(file);
}

std::optional<std::string> read_registry_string(std::string_view name) {
  return read_text(RegistryHive::Machine, "Software\\Velorum", name);
}

std::optional<std::string> read_user_registry_text(std::string_view key, std::string_view name) {
  return read_text(RegistryHive::User, key, name);
}

bool user_registry_key_exists(std::string_view key) {
  auto doc = load(RegistryHive::User);
  if (!doc) return false;
  for (const auto& [k, values] : doc->items())
    if (same_name(k, key) || inside_key(k, key)) return true;
  return false;
}

std::expected<void, std::string> delete_user_registry_tree(std::string_view key) {
  auto doc = load(RegistryHive::User);
  if (!doc) return std::unexpected(system_error_text(ENOENT));
  nlohmann::json kept = nlohmann::json::object();
  for (const auto& [k, values] : doc->items())
    if (!same_name(k, key) && !inside_key(k, key)) kept[k] = values;
  if (kept.size() == doc->size()) return std::unexpected(system_error_text(ENOENT));
  return save(RegistryHive::User, kept);
}

std::expected<void, std::string> write_registry_string(RegistryHive hive, std::string_view key, std::string_view name,
                                                       std::string_view value) {
  nlohmann::json doc = load(hive).value_or(nlohmann::json::object());
  std::string key_name(key);
  for (const auto& [k, values] : doc.items())
    if (same_name(k, key)) key_name = k;
  auto& values = doc[key_name];
  if (!values.is_object()) values = nlohmann::json::object();
  std::string value_name(name);
  for (const auto& [n, v] : values.items())
    if (same_name(n, name)) value_name = n;
  values[value_name] = std::string(value);
  return save(hive, doc);
}

}  // namespace velorum::platform
