#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/startup.h"
#include "platform/arguments.h"

namespace velorum::launcher {
const webview::PageTable& page_table();
}

#ifdef VELORUM_COVERAGE
// A coverage build writes its counters at a normal exit, which std::_Exit
// skips: they are written just before it.
extern "C" void __gcov_dump();
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args = velorum::platform::program_arguments(argc, argv);
  const int code = velorum::launcher::run_launcher(args, velorum::launcher::page_table());
  // Detached threads may still be running: end without tearing down statics
  // under their feet (std::_Exit: mingw-w64 has no quick_exit, and nothing
  // is registered for it).
  std::fflush(nullptr);
#ifdef VELORUM_COVERAGE
  __gcov_dump();
#endif
  std::_Exit(code);
}
