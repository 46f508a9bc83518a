// The launcher as it ships, with its page carrying one more script
// (bench/soak/page/js/soak.js) that calls every reading command in a loop:
// the program bench/soak.py runs for its long soak.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/startup.h"

namespace velorum::launcher {
const webview::PageTable& soak_page_table();
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const int code = velorum::launcher::run_launcher(args, velorum::launcher::soak_page_table());
  std::fflush(nullptr);
  std::quick_exit(code);
}
