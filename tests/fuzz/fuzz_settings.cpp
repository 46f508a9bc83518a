// settings.toml is the player's file: any bytes may be in it. Whatever the
// reader accepts must be written back to a file that reads the same, and
// every renderer value it keeps must go into a renderer INI.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/display_plan.h"
#include "settings/gs_ini.h"
#include "settings/settings_file.h"

using namespace velorum::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto monitor = parse_monitor_value(text)) {
    auto again = parse_monitor_value(monitor->device + "@" + size_text({monitor->width, monitor->height}));
    if (again != monitor) std::abort();
  }

  auto parsed = parse_settings(text);
  if (!parsed) return 0;
  const std::string written = write_settings_file(parsed->settings);
  auto reread = parse_settings(written);
  if (!reread || !reread->notes.empty() || reread->settings != parsed->settings) std::abort();
  if (write_settings_file(reread->settings) != written) std::abort();
  if (!gs_ini_text(parsed->settings.gs, {})) std::abort();
  return 0;
}
