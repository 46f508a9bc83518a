// toml++'s implementation, compiled once for the whole program: everywhere else
// its headers only declare it, and no toml++ shared library loads at start.
#define TOML_IMPLEMENTATION
#include "settings/toml_library.h"
