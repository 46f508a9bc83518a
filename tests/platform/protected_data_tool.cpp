// Protects or opens a file's bytes for the current user in a process of its
// own, so a test can give each run its own desktop session (or none):
//
//   protected_data_tool protect <in> <out>
//   protected_data_tool unprotect <in> <out>
//
// Exit code 0 on success; the reason of a failure goes to standard error.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/protected_data.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: protected_data_tool protect|unprotect <in> <out>\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto done = mode == "protect" ? velorum::platform::protect_for_user(bytes.str())
                                : velorum::platform::unprotect_for_user(bytes.str());
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::ofstream(argv[3], std::ios::binary) << *done;
  return 0;
}
