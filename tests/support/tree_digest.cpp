/*
 * Walks a folder tree into a map from relative path to a short state text, and compares two such
 * maps. Equal maps give an empty difference text.
 */
#include "support/tree_digest.h"

#include <fmt/format.h>

#include "core/digest.h"

namespace velorum::test {

namespace fs = std::filesystem;

TreeDigest tree_digest(const fs::path& root, const std::function<bool(const std::string&)>& skip) {
  TreeDigest digest;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto u8 = it->path().lexically_relative(root).generic_u8string();
    std::string relative(u8.begin(), u8.end());
    // Without this call the walk would still go into a skipped folder and list what is under it.
    if (skip && skip(relative)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code entry_error;
    // Links are tested first because is_directory follows a link and would record one to a folder
    // as "folder".
    if (it->is_symlink(entry_error)) {
      digest[relative] = "link " + fs::read_symlink(it->path(), entry_error).generic_string();
    } else if (it->is_directory(entry_error)) {
      digest[relative] = "folder";
    } else {
      auto sha = core::file_sha256_hex(it->path());
      digest[relative] =
          fmt::format("file {} {}", it->file_size(entry_error), sha ? *sha : "unreadable: " + sha.error());
    }
  }
  // A failed walk ends the loop early, so this entry marks the digest as incomplete; a missing
  // root gives this entry alone.
  if (ec) digest["<listing>"] = "failed: " + ec.message();
  return digest;
}

std::string tree_difference(const TreeDigest& before, const TreeDigest& after) {
  std::string out;
  for (const auto& [path, state] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out += "- " + path + "\n";
    } else if (it->second != state) {
      out += "~ " + path + "\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (!before.contains(path)) out += "+ " + path + "\n";
  }
  return out;
}

}  // namespace velorum::test
