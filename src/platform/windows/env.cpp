/*
 * Reads and sets environment variables through the C runtime's wide functions, with UTF-8 on the
 * caller's side, and lists the names from the system's own block. _wputenv_s updates the runtime's
 * copy and the process environment together, so a variable set here also shows up in env_names.
 */
#include "platform/env.h"

#include "platform/windows/wide.h"

#include <cstdlib>

namespace velorum::platform {

std::optional<std::string> env_text(std::string_view name) {
  const wchar_t* value = ::_wgetenv(win::widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return win::narrow(value);
}

// An empty variable counts as unset here, unlike in env_text. The path is built from the wide text
// directly, so no conversion can alter it.
std::optional<std::filesystem::path> env_folder(std::string_view name) {
  const wchar_t* value = ::_wgetenv(win::widen(name).c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}

// Exactly "1" switches on; "true", "01" or an unset variable do not.
bool env_switch(std::string_view name) { return env_text(name) == "1"; }

// An empty value removes the variable, which is how unset_env works.
void set_env(std::string_view name, std::string_view value) {
  ::_wputenv_s(win::widen(name).c_str(), win::widen(value).c_str());
}

void unset_env(std::string_view name) { ::_wputenv_s(win::widen(name).c_str(), L""); }

std::vector<std::string> env_names() {
  std::vector<std::string> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return names;
  // The block is a run of terminated strings closed by an empty one; the +1 steps over each
  // terminator.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    const std::wstring_view entry(p);
    // Entries such as "=C:=C:\dir" keep their leading '=' as part of the name.
    const std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
    // A lone surrogate does not survive the way to UTF-8 and back.
    const std::string text = win::narrow(name);
    if (win::widen(text) == name) names.push_back(text);
  }
  ::FreeEnvironmentStringsW(block);
  return names;
}

}  // namespace velorum::platform

namespace velorum::platform {

std::optional<std::filesystem::path> default_roaming_folder() { return std::nullopt; }
std::optional<std::filesystem::path> default_local_folder() { return std::nullopt; }

}  // namespace velorum::platform
