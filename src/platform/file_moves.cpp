#include "platform/file_moves.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velorum::platform {
namespace {

using NativeString = std::filesystem::path::string_type;

// The number after "{first}-" in a name beside it, none for any other name.
std::optional<std::uint64_t> copy_number(const NativeString& name, const NativeString& prefix) {
  constexpr std::size_t kMostDigits = 18;  // fits the counter with room to add one
  if (name.size() <= prefix.size() || name.size() - prefix.size() > kMostDigits) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::uint64_t number = 0;
  for (auto c : std::basic_string_view(name).substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

}  // namespace

std::filesystem::path free_copy_name(const std::filesystem::path& first) {
  if (auto there = entry_kind(first); there && *there == EntryKind::Missing) return first;
  NativeString prefix = first.filename().native();
  prefix.push_back('-');
  std::uint64_t highest = 1;
  // Unlisted, the numbers start at 2; renames that never replace still keep
  // every earlier copy.
  if (auto entries = list_folder(first.has_parent_path() ? first.parent_path() : std::filesystem::path("."))) {
    for (const auto& entry : *entries) {
      if (auto number = copy_number(entry.path.filename().native(), prefix)) highest = std::max(highest, *number);
    }
  }
  auto name = first;
  name += "-" + std::to_string(highest + 1);
  return name;
}

std::expected<std::filesystem::path, std::string> rename_aside(const std::filesystem::path& file,
                                                               const std::filesystem::path& first) {
  // Another writer may take the chosen name between the look and the rename;
  // the look is then made again, a bounded number of times.
  constexpr int kTries = 100;
  for (int attempt = 1;; ++attempt) {
    auto name = free_copy_name(first);
    auto renamed = rename_no_replace(file, name);
    if (renamed) return name;
    auto there = entry_kind(name);
    if (attempt == kTries || !there || *there == EntryKind::Missing) return std::unexpected(renamed.error().text);
  }
}

}  // namespace velorum::platform
