#pragma once
// What the crash tests compare: the library as the player sees it (the active
// save, the stored saves and the replays, each by its content), the files a
// crash must never leave behind, and the step program run without a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sha256.h"
#include "saves/files.h"
#include "saves/library.h"
#include "saves_test_support.h"
#include "support/built_paths.h"
#include "support/crash_runner.h"

namespace velorum::saves::test {

// A tree by what trees_equal looks at.
inline std::string tree_key(const SaveTree& tree) {
  platform::Sha256 hash;
  hash.update(std::string_view(reinterpret_cast<const char*>(tree.data.data()), tree.data.size()));
  std::string key = fmt::format("{}|{:04x}|", entry_name(tree.entry), entry_mode(tree.entry));
  for (std::size_t at : {0x08, 0x18})
    for (std::size_t i = 0; i < 8; ++i) key += fmt::format("{:02x}", tree.entry[at + i]);
  const auto digest = hash.finish().value();
  for (auto b : digest) key += fmt::format("{:02x}", b);
  key += "{";
  for (const auto& child : tree.children) key += tree_key(child) + ";";
  return key + "}";
}

inline std::string folder_key(const fs::path& folder) {
  auto tree = read_save_folder(folder);
  return tree ? tree_key(*tree) : "unreadable: " + folder_error_text(tree.error());
}

using Picture = std::map<std::string, std::string>;

inline Picture picture(const LibraryFolders& library) {
  Picture out;
  if (active_save_name(library)) out["active"] = folder_key(active_folder(library) / std::string(kGameSaveName));
  if (auto saves = list_saves(library))
    for (const auto& name : *saves) out["save:" + name] = folder_key(library.saves / name / std::string(kGameSaveName));
  if (auto replays = list_replays(library))
    for (const auto& name : *replays) out["replay:" + name] = folder_key(library.replays / name);
  return out;
}

// Staging copies, half-made card copies and half-written lists.
inline std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string name = name_text(it->path());
    if (name.starts_with(".staging-") || name.ends_with(".copying") || name.ends_with(".writing-in-progress") ||
        name.find(".migrating-") != std::string::npos)
      found.push_back(it->path().lexically_relative(root).generic_string());
  }
  return found;
}

// The stored saves by content alone: a step cut short may have used up a
// save number, so the next try stores its save under the next one.
inline Picture by_content(const Picture& p) {
  Picture out;
  std::vector<std::string> saves;
  for (const auto& [key, value] : p) {
    if (key.starts_with("save:"))
      saves.push_back(value);
    else
      out[key] = value;
  }
  std::sort(saves.begin(), saves.end());
  for (std::size_t i = 0; i < saves.size(); ++i) out[fmt::format("stored save {}", i + 1)] = saves[i];
  return out;
}

// The differences of two pictures by key, short enough for a test's message.
inline std::string difference(const Picture& expected, const Picture& actual) {
  std::string out;
  for (const auto& [key, value] : expected)
    if (!actual.contains(key))
      out += " -" + key;
    else if (actual.at(key) != value)
      out += " ~" + key;
  for (const auto& [key, value] : actual)
    if (!expected.contains(key)) out += " +" + key;
  return out.empty() ? " none" : out;
}

// Every entry of `now` is the old or the new version of itself, and nothing
// the old library held is gone.
inline void expect_between(const Picture& old_state, const Picture& new_state, const Picture& now,
                           const std::string& when) {
  for (const auto& [key, value] : old_state) EXPECT_TRUE(now.contains(key)) << when << ": lost " << key;
  for (const auto& [key, value] : now) {
    const bool was = old_state.contains(key) && old_state.at(key) == value;
    const bool will_be = new_state.contains(key) && new_state.at(key) == value;
    EXPECT_TRUE(was || will_be) << when << ": " << key << " is neither its old nor its new self";
  }
}

inline velorum::test::CrashCommand step(const std::string& operation, const fs::path& root,
                                        const std::string& argument = {},
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv{SAVES_STEP, operation, root.string()};
  if (!argument.empty()) argv.push_back(argument);
  return {argv, root, std::move(env), {root / "elsewhere"}};
}

// The step run to its end, as the next start or the next try does it.
inline void run_through(const velorum::test::CrashCommand& command, const std::string& when) {
  const auto run = velorum::test::run_with_kill_point(command, 0);
  EXPECT_FALSE(run.killed) << when;
  EXPECT_EQ(run.exit_code, 0) << when << ": " << command.argv[1] << ": " << run.output;
}

inline std::string file_bytes(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error) ? read_text(file) : std::string("<none>");
}

}  // namespace velorum::saves::test
