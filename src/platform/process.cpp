/*
 * Moves for the two handle owners, arranged so that a system handle has one owner at a time.
 */
#include "platform/process.h"

#include <utility>

namespace velorum::platform {

// The source keeps id 0 and -1 for both handles, so its destructor cannot release what has moved
// here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      report_(std::exchange(other.report_, -1)),
      exit_code_(other.exit_code_),
      exit_status_(other.exit_status_),
      end_signal_(other.end_signal_),
      terminated_with_(other.terminated_with_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Lets go of the current child before its handles are overwritten; on self-assignment this
    // would drop the very handles being kept.
    release();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    report_ = std::exchange(other.report_, -1);
    exit_code_ = other.exit_code_;
    exit_status_ = other.exit_status_;
    end_signal_ = other.end_signal_;
    terminated_with_ = other.terminated_with_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  // The old handle passes to the other object and lasts as long as that does.
  std::swap(handle_, other.handle_);
  return *this;
}

}  // namespace velorum::platform
