#pragma once
// The Windows path grammar, applied to path text on every host, so that the
// launcher compares and hashes folders the same way wherever it runs.
#include <string>
#include <string_view>
#include <vector>

namespace velorum::core {

enum class PrefixKind { None, Disk, Unc, Verbatim, VerbatimUnc, VerbatimDisk, Device };

struct ParsedPath {
  PrefixKind kind = PrefixKind::None;
  std::string prefix;  // as written, e.g. "C:" or "\\server\share"
  bool has_root = false;
  std::vector<std::string> names;  // as written, empty names dropped
};

ParsedPath parse_windows_path(std::string_view text);

// A drive with a root separator, or a share, verbatim or device prefix.
bool is_windows_absolute(const ParsedPath& parsed);

enum class ComponentStyle {
  AsWritten,    // "." and ".." applied, spelling kept
  Folded,       // and "/" turned into "\", full Unicode lower case
  FoldedGuard,  // as Folded, but a prefix keeps its "/" (the delete guard's form)
};

// The component list: prefix, root (one backslash), names. "." is dropped and
// ".." removes the last name; it never removes the root or the prefix, since
// Windows itself stops at the root and C:\..\x opens C:\x.
std::vector<std::string> normalized_components(std::string_view text, ComponentStyle style);

}  // namespace velorum::core
