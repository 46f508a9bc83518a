// Saves two controls maps in turn, for ever, into the file named by its
// argument: the test kills it at random moments while it writes.
#include <cstdio>

#include "controls/controls_file.h"
#include "controls/edits.h"

int main(int argc, char** argv) {
  using namespace velorum::controls;
  if (argc != 2) return 2;
  Bindings other = default_bindings();
  if (!assign_source(other, "cross", "key:Z", false)) return 3;
  for (unsigned round = 0;; ++round) {
    if (!save_controls(argv[1], round % 2 ? other : default_bindings())) return 1;
  }
}
