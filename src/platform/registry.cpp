/*
 * Reads the two folders recorded by the installer and turns a blank value into none, so callers
 * have a single case of absence to handle.
 */
#include "platform/registry.h"

#include "platform/probes.h"

namespace velorum::platform {
namespace {

std::optional<std::string> nonblank_value(std::string_view name) {
  auto value = read_registry_string(name);
  if (!has_nonblank_text(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> registry_install_dir() { return nonblank_value("InstallDir"); }
std::optional<std::string> registry_previous_data_dir() { return nonblank_value("PreviousDataDir"); }

}  // namespace velorum::platform
