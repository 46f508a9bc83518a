#pragma once
// What a library's work asks of the program around it, in one shape for every
// library: run a step on the library's part of the shared state under the
// program's lock, tell the program what happened (a typed record the program
// turns into what the page sees), and write a line to the launcher's log.
// Cancelling stays a `core::CancelToken` handed to the work itself, and
// progress is one of the records a library tells.
//
// A library names its own `Shared` (the part of the state it may change) and
// its `Report` (usually a std::variant of small records); it never sees the
// page, its JSON or the names of its events.
#include <functional>
#include <string_view>
#include <utility>

namespace velorum::core {

template <class Shared, class Report>
struct Host {
  // Runs `step` with the program's lock held. None of the other calls may be
  // made from inside it.
  std::function<void(const std::function<void(Shared&)>&)> locked;
  // Called on the working thread; must be quick and must not throw. A report
  // the program cannot deliver is its to drop.
  std::function<void(const Report&)> tell;
  std::function<void(std::string_view)> log;

  void with(const std::function<void(Shared&)>& step) const {
    if (locked) locked(step);
  }
  void report(const Report& record) const {
    if (tell) tell(record);
  }
  void note(std::string_view line) const {
    if (log) log(line);
  }
};

// For work that only reports and logs.
struct NoShared {};

}  // namespace velorum::core
