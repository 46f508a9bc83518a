/*
 * Splits the process's wide command line into UTF-8 arguments, program name included, because argv
 * may have lost characters on its way to a narrow code page; argv is only the fallback.
 */
#include "platform/arguments.h"

#include <windows.h>
// Builds on the types of windows.h.
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace velorum::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win::narrow(words[i]));
  ::LocalFree(words);
  return args;
}

}  // namespace velorum::platform
