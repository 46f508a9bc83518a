#pragma once
// The program's command line as UTF-8 texts, the program path first.
#include <string>
#include <vector>

namespace velorum::platform {

// Linux: the arguments main was given. Windows: the process's own Unicode
// command line split as the C runtime splits it; main's are in the ANSI code
// page and lose every character outside it.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace velorum::platform
