/*
 * Follows current.txt to a version folder and accepts the program there only if its digest equals
 * the recorded one.
 */
#include "launcher/renderer_check.h"

#include "core/digest.h"
#include "platform/files.h"

namespace velorum::launcher {

namespace {

// Strips both ends only: " 1.2\r\n" becomes "1.2", and text of nothing but whitespace becomes
// empty.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<InstalledRenderer> installed_renderer(const std::filesystem::path& renderer_folder) {
  auto current = platform::read_file(renderer_folder / "current.txt");
  if (!current) return std::nullopt;
  auto version = core::parse_version(trimmed(*current));
  if (!version) return std::nullopt;
  // The folder name is rebuilt from the parsed version, not taken from the raw text.
  const auto folder = renderer_folder / core::version_text(*version);
  auto recorded = platform::read_file(folder / "sha256.txt");
  const auto program = folder / "kz7-gs.exe";
  auto digest = core::file_sha256_hex(program);
  // The comparison is exact, so a digest recorded in upper case does not match.
  if (!recorded || !digest || trimmed(*recorded) != *digest) return std::nullopt;
  return InstalledRenderer{program, *digest, *version};
}

}  // namespace velorum::launcher
