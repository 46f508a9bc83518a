#pragma once
// For the stand-in services: a test killed outright (the crash harness, a
// launcher the test itself kills) cannot end the stand-in it started, which
// would then serve on for good. The stand-in ends once the process that
// started it is gone.
#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velorum::test {

inline void end_with_the_test() {
#ifndef _WIN32
  std::thread([parent = ::getppid()] {
    while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::_Exit(0);
  }).detach();
#endif
}

}  // namespace velorum::test
