// Folder paths come from environment variables, the settings file and the
// registry: the grammar, the comparisons and the delete guard must take any
// text. Checks the invariants that callers rely on, not just "no crash".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/delete_guard.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"

using namespace velorum::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\0');
  const fs::path a = path_from_text(sanitize_utf8(text.substr(0, split)));
  const fs::path b =
      split == std::string::npos ? fs::path("C:\\Data") : path_from_text(sanitize_utf8(text.substr(split + 1)));

  const auto components = path_components(a);
  if (!same_folder(a, a)) std::abort();
  if (!components.empty() && !is_inside_folder(a, a)) std::abort();
  if (same_folder(a, b) != same_folder(b, a)) std::abort();
  if (same_folder(a, b) && !components.empty() && !is_inside_folder(a, b)) std::abort();
  // Folding twice changes nothing.
  for (const auto& c : components)
    if (lower_case(c) != c) std::abort();
  (void)path_under_text(a, b);
  (void)resolve_against(a, b);
  (void)sibling_path(a, "x");
  (void)migration_marker_path("R", a);
  (void)check_delete_allowed(b, a);
  return 0;
}
