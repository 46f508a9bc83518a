/*
 * Copies the argument vector into owned strings, program name included.
 */
#include "platform/arguments.h"

namespace velorum::platform {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace velorum::platform
