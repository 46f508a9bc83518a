// controls.toml is the player's file, also edited by hand: any bytes may be in
// it. Whatever the reader accepts must be written back to a file that reads
// the same, and every edit of an accepted map must keep it readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controls/controls_file.h"
#include "controls/edits.h"
#include "controls/view.h"

using namespace velorum::controls;

namespace {

void check_round_trip(const Bindings& bindings) {
  const std::string written = write_controls(bindings);
  auto reread = parse_controls(written);
  if (!reread || *reread != bindings) std::abort();
  if (write_controls(*reread) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_controls(text);
  if (!parsed) {
    if (parsed.error().message.empty()) std::abort();
    return 0;
  }
  check_round_trip(*parsed);
  (void)binding_rows(*parsed);

  // The edits the page and the settings make, on what the file held: each
  // either keeps the map readable or fails and leaves it as it was.
  Bindings edited = *parsed;
  const auto options = analog_options(edited);
  const auto unchanged_on_failure = [&](auto&& edit) {
    const Bindings before = edited;
    if (!edit() && edited != before) std::abort();
  };
  unchanged_on_failure([&] { return set_trigger_options(edited, "l2", options.l2.deadzone, options.l2.curve); });
  unchanged_on_failure([&] { return set_stick_deadzone(edited, true, options.right_stick); });
  unchanged_on_failure([&] { return assign_source(edited, "cross", "xinput:RT", true).has_value(); });
  unchanged_on_failure([&] { return assign_source(edited, "r2", "key:Space", true).has_value(); });
  check_round_trip(edited);
  return 0;
}
