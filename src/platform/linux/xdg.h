#pragma once
// The per-user folders of the XDG base directory rules.
#include <filesystem>
#include <optional>
#include <string_view>

namespace velorum::platform::detail {

std::optional<std::filesystem::path> home_folder();
// The variable's folder when it is an absolute path, else the home's fallback.
std::optional<std::filesystem::path> xdg_folder(std::string_view variable, std::string_view home_fallback);

}  // namespace velorum::platform::detail
