// The page's bridge hands the launcher whatever text a script in the page
// sends. The reader refuses what is too large or too deep before parsing, and
// a call it accepts always has a name and arguments.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/webview/message.h"

using namespace velorum::launcher::webview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t depth = json_nesting_depth(text, kMaxMessageDepth);
  auto call = read_command_message(text);
  if (!call) return 0;
  if (depth > kMaxMessageDepth || text.size() > kMaxMessageBytes) std::abort();
  if (call->args.is_discarded()) std::abort();
  (void)call->args.dump();
  return 0;
}
