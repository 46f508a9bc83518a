/*
 * Splits path text by Windows rules alone, without asking the file system, and reduces it to a
 * component list. parse_windows_path first measures the prefix, then collects names from where it
 * ends. normalized_components takes that result, applies the dot names and, for the folded styles,
 * evens out the spelling. Whether the prefix is verbatim decides if "/" separates names in the
 * rest of the text.
 */
#include "core/path_grammar.h"

#include "core/text.h"

namespace velorum::core {
namespace {

bool is_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the next component starting at `from` (up to a separator).
std::size_t component_end(std::string_view s, std::size_t from, bool verbatim) {
  std::size_t i = from;
  while (i < s.size() && !is_sep(s[i], verbatim)) ++i;
  return i;
}

// Parses "server\share" starting at `from`; answers the end of the share, or
// npos when either part is empty.
std::size_t server_share_end(std::string_view s, std::size_t from, bool verbatim) {
  // For "\\srv\pub\x" with from at 2, the server ends at 5, the share starts at 6 and the answer
  // is 9.
  std::size_t server_end = component_end(s, from, verbatim);
  if (server_end == from) return std::string_view::npos;
  if (server_end >= s.size()) return std::string_view::npos;
  std::size_t share_end = component_end(s, server_end + 1, verbatim);
  if (share_end == server_end + 1) return std::string_view::npos;
  return share_end;
}

}  // namespace

ParsedPath parse_windows_path(std::string_view text) {
  ParsedPath out;
  bool verbatim = false;
  std::size_t pos = 0;

  // Prefix forms are matched with "/" read as "\", except that a verbatim
  // prefix must be written with backslashes.
  auto slash_at = [&](std::size_t i) { return i < text.size() && is_sep(text[i], false); };
  if (slash_at(0) && slash_at(1)) {
    if (text.substr(0, 4) == "\\\\?\\") {
      verbatim = true;
      std::string_view rest = text.substr(4);
      if (rest.substr(0, 4) == "UNC\\") {
        std::size_t end = server_share_end(text, 8, true);
        // Without a share the prefix ends after the server part, which may be empty; this keeps
        // npos out of pos.
        if (end == std::string_view::npos) end = component_end(text, 8, true);
        out.kind = PrefixKind::VerbatimUnc;
        pos = end;
      } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
                 (rest.size() == 2 || rest[2] == '\\')) {
        out.kind = PrefixKind::VerbatimDisk;
        pos = 6;
      } else {
        // "\\?\C:x" lands here too, since no backslash follows the colon; its whole first
        // component becomes the prefix.
        out.kind = PrefixKind::Verbatim;
        pos = component_end(text, 4, true);
      }
    } else if (text.size() >= 4 && text[2] == '.' && slash_at(3)) {
      out.kind = PrefixKind::Device;
      pos = component_end(text, 4, false);
    } else {
      // When the share is missing, as in "\\srv", kind stays None and pos stays 0, so the text
      // reads as a rooted path with the name "srv".
      std::size_t end = server_share_end(text, 2, false);
      if (end != std::string_view::npos) {
        out.kind = PrefixKind::Unc;
        pos = end;
      }
    }
  } else if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    out.kind = PrefixKind::Disk;
    pos = 2;
  }
  out.prefix = std::string(text.substr(0, pos));

  if (pos < text.size() && is_sep(text[pos], verbatim)) out.has_root = true;
  // Share, verbatim and device prefixes always stand at a root.
  if (out.kind != PrefixKind::None && out.kind != PrefixKind::Disk) out.has_root = true;

  while (pos < text.size()) {
    while (pos < text.size() && is_sep(text[pos], verbatim)) ++pos;
    std::size_t end = component_end(text, pos, verbatim);
    if (end > pos) out.names.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// "C:x" depends on the drive's current folder and "\x" on the current drive, so neither is
// absolute.
bool is_windows_absolute(const ParsedPath& parsed) {
  switch (parsed.kind) {
    case PrefixKind::None:
      return false;
    case PrefixKind::Disk:
      return parsed.has_root;
    default:
      return true;
  }
}

std::vector<std::string> normalized_components(std::string_view text, ComponentStyle style) {
  ParsedPath parsed = parse_windows_path(text);
  std::vector<std::string> list;
  if (parsed.kind != PrefixKind::None) list.push_back(parsed.prefix);
  if (parsed.has_root) list.emplace_back("\\");
  // The floor for "..": in "C:\a\..\..\x" the first one removes "a", the second finds only prefix
  // and root left and does nothing.
  const std::size_t fixed = list.size();
  for (auto& name : parsed.names) {
    if (name == ".") continue;
    if (name == "..") {
      if (list.size() > fixed) list.pop_back();
      continue;
    }
    list.push_back(std::move(name));
  }
  if (style == ComponentStyle::AsWritten) return list;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Entry 0 is a prefix only when a kind was found; otherwise it is the root or a name and is
    // folded like the rest.
    bool keep_slashes = style == ComponentStyle::FoldedGuard && i == 0 && parsed.kind != PrefixKind::None;
    if (!keep_slashes)
      for (char& c : list[i])
        if (c == '/') c = '\\';
    list[i] = lower_case(list[i]);
  }
  return list;
}

}  // namespace velorum::core
