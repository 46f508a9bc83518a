/*
 * Decides from path text alone whether a removal must be refused. Paths become folded component
 * lists, which are compared with player folders registered earlier in the process and with fixed
 * names. The delete check runs the player folder check first, then looks for user data below the
 * given root. The registered list is shared by all threads under its own lock, and folders must be
 * registered before the checks that should respect them.
 */
#include "core/delete_guard.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "core/path_grammar.h"
#include "core/text.h"

namespace velorum::core {
namespace {

using Components = std::vector<std::string>;

struct ProtectedList {
  std::mutex lock;
  std::vector<Components> entries;
};

// A local static is built on first use, so registration works even while other globals are still
// being set up.
ProtectedList& protected_list() {
  static ProtectedList list;
  return list;
}

// These names are compared with folded components, so they must be spelled in folded form.
constexpr std::string_view kTitleFolder = "trackfire";
constexpr std::array<std::string_view, 6> kUserDataNames = {"disc", "library", "replays", "runtime", "saves", "cards"};
constexpr std::array<std::string_view, 5> kSaveExtensions = {"card", "ps2", "psu", "mcd", "sav"};

// Whole components are compared, so "trackfire2" does not count as lying under "trackfire".
bool starts_with(const Components& whole, const Components& head) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

Components guard_components(const std::filesystem::path& path) {
  return normalized_components(path_text(path), ComponentStyle::FoldedGuard);
}

void protect_player_folder(const std::filesystem::path& folder) {
  Components entry = guard_components(folder);
  auto& list = protected_list();
  std::lock_guard guard(list.lock);
  if (std::find(list.entries.begin(), list.entries.end(), entry) == list.entries.end())
    list.entries.push_back(std::move(entry));
}

std::optional<std::string> check_player_folder(const std::filesystem::path& target) {
  const Components t = guard_components(target);
  bool is_protected = false;
  {
    auto& list = protected_list();
    std::lock_guard guard(list.lock);
    // An empty entry is a prefix of every path and would refuse everything, so it is skipped.
    is_protected = std::any_of(list.entries.begin(), list.entries.end(),
                               [&](const Components& e) { return !e.empty() && starts_with(t, e); });
  }
  bool in_title_folder = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != kTitleFolder) continue;
    // Refuses the title folder itself and anything in its replays or saves, at any depth:
    // "trackfire/saves/a" is refused, "trackfire/mods" is not.
    if (i + 1 == t.size() || t[i + 1] == "replays" || t[i + 1] == "saves") in_title_folder = true;
  }
  if (in_title_folder || is_protected)
    return fmt::format("refused: {} is in the player's Trackfire folder (saves and replays)", path_text(target));
  return std::nullopt;
}

std::optional<std::string> check_delete_allowed(const std::filesystem::path& root,
                                                const std::filesystem::path& target) {
  if (auto refusal = check_player_folder(target)) return refusal;
  const Components r = guard_components(root);
  const Components t = guard_components(target);
  // The name checks below apply only to targets strictly below root; this also ensures that t is
  // not empty when its last component is read.
  if (!starts_with(t, r) || t.size() == r.size()) return std::nullopt;
  // Starts after the root's own components, so a root that lies in a folder named "library" does
  // not block everything below it.
  for (std::size_t i = r.size(); i < t.size(); ++i)
    if (one_of(kUserDataNames, t[i]))
      return fmt::format("refused: {} is user data (saves, cards, replays or the disc copy)", path_text(target));
  const std::string& last = t.back();
  if (auto dot = last.rfind('.'); dot != std::string::npos && one_of(kSaveExtensions, last.substr(dot + 1)))
    return fmt::format("refused: {} is a memory card or save file", path_text(target));
  return std::nullopt;
}

}  // namespace velorum::core
