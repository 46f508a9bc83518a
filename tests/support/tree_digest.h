#pragma once
// The state of a whole folder tree as data, to tell whether an operation left
// it byte for byte as it was (or as it should become).
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace velorum::test {

// By path relative to the root (with "/"): "folder", "file {size} {sha256}" or
// "link {target}". Paths for which `skip` answers true are left out, with
// everything under them.
using TreeDigest = std::map<std::string, std::string>;
TreeDigest tree_digest(const std::filesystem::path& root,
                       const std::function<bool(const std::string& relative)>& skip = {});

// One line per difference ("+ path", "- path", "~ path"), for a test's message.
std::string tree_difference(const TreeDigest& before, const TreeDigest& after);

}  // namespace velorum::test
