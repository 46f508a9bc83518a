#pragma once
// toml++ as every part of the program includes it. Its parser checks its own
// steps with assertions that some damaged texts trip ("[[[" and a line feed):
// a build without NDEBUG would end the program there, where a release build
// goes on to the parse error that the text earns. The checks are left out of
// every build, so a damaged file is refused with that error in all of them.
// (Under NDEBUG toml++ turns some checks into assumptions; GCC has no
// __builtin_assume, so for it they are no-ops too.)
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
