#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file_moves.h"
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

// The store as read: missing, damaged (not one JSON object) or whole.
struct Loaded {
  bool exists = false;
  std::optional<nlohmann::json> doc;
};

Loaded load_file(const std::filesystem::path& file) {
  // A few short values: a store larger than this is a damaged one.
  constexpr std::size_t kStoreLimit = std::size_t{1024} * 1024;
  auto text = read_regular_file(file, kStoreLimit + 1);
  if (!text) return {};
  if (text->size() > kStoreLimit) return {true, std::nullopt};
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {true, std::nullopt};
  return {true, std::move(doc)};
}

std::optional<nlohmann::json> load(RegistryHive hive) { return load_file(registry_file(hive)).doc; }

// Holds the store's lock file, "<store>.lock", for one read-change-write: the
// store itself is replaced whole, so its own inode cannot carry the lock.
class StoreLock {
 public:
  static std::expected<StoreLock, std::string> take(const std::filesystem::path& store) {
    auto lock_path = store;
    lock_path += ".lock";
    StoreLock lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.fd_ < 0) return std::unexpected(fmt::format("{}: {}", lock_path.string(), system_error_text(errno)));
    int r;
    do {
      r = ::flock(lock.fd_, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return std::unexpected(fmt::format("{}: {}", lock_path.string(), system_error_text(errno)));
    return lock;
  }
  StoreLock(StoreLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  StoreLock& operator=(StoreLock&&) = delete;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_;
};

// One read-change-write of a hive under its lock; a failed change writes
// nothing. A damaged store is first moved aside to "<store>.bad" (or the
// next free "<store>.bad-{n}" beside an earlier one), as the launcher does
// with its settings, so a write never silently drops the values it held.
std::expected<void, std::string> update(
    RegistryHive hive, const std::function<std::expected<void, std::string>(nlohmann::json&)>& change) {
  auto file = registry_file(hive);
  if (auto made = create_folders(file.parent_path()); !made) return std::unexpected(made.error());
  auto lock = StoreLock::take(file);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load_file(file);
  nlohmann::json doc = loaded.doc.value_or(nlohmann::json::object());
  if (auto changed = change(doc); !changed) return changed;
  if (loaded.exists && !loaded.doc) {
    auto bad = file;
    bad += ".bad";
    if (auto kept = rename_aside(file, bad); !kept)
      return std::unexpected(fmt::format("{}: {}", file.string(), kept.error()));
  }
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
  return update(RegistryHive::User, [&](nlohmann::json& doc) -> std::expected<void, std::string> {
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [k, values] : doc.items())
      if (!same_name(k, key) && !inside_key(k, key)) kept[k] = values;
    // A damaged store holds no key either: it is left as it is.
    if (kept.size() == doc.size()) return std::unexpected(system_error_text(ENOENT));
    doc = std::move(kept);
    return {};
  });
}

std::expected<void, std::string> write_registry_string(RegistryHive hive, std::string_view key, std::string_view name,
                                                       std::string_view value) {
  return update(hive, [&](nlohmann::json& doc) -> std::expected<void, std::string> {
    // A hand-edited store may spell one key or value name in two ways; the
    // value goes where a read finds it: the first key holding the name, else
    // the first key of that name.
    std::optional<std::string> key_name, holding;
    for (const auto& [k, values] : doc.items()) {
      if (!same_name(k, key)) continue;
      if (!key_name) key_name = k;
      if (holding || !values.is_object()) continue;
      for (const auto& [n, v] : values.items())
        if (same_name(n, name)) holding = k;
    }
    auto& values = doc[holding.value_or(key_name.value_or(std::string(key)))];
    if (!values.is_object()) values = nlohmann::json::object();
    std::optional<std::string> value_name;
    for (const auto& [n, v] : values.items())
      if (!value_name && same_name(n, name)) value_name = n;
    values[value_name.value_or(std::string(name))] = std::string(value);
    return {};
  });
}

}  // namespace velorum::platform
