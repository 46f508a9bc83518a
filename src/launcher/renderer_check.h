#pragma once
// Which renderer is installed in a renderer folder, checked against its digest.
#include <filesystem>
#include <optional>
#include <string>

#include "core/version.h"

namespace velorum::launcher {

struct InstalledRenderer {
  std::filesystem::path program;
  std::string sha256;  // 64 lower-case hex digits
  core::Version version;
};

// current.txt names the version; its folder's kz7-gs.exe must hash to the text
// of its sha256.txt. None when any step fails.
std::optional<InstalledRenderer> installed_renderer(const std::filesystem::path& renderer_folder);

}  // namespace velorum::launcher
