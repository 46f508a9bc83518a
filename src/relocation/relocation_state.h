#pragma once
// The relocation's part of the shared state: the course of a data move as
// the page shows it. `AppState` holds one, guarded by its lock.
#include <cstdint>
#include <string>

namespace velorum::relocation {

struct MigrationStatus {
  std::string item;    // what is being moved, a short text; empty for none
  std::string notice;  // the outcome once the move ended; empty for none
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // 0 when the move has no byte count (a rename)
  bool running = false;           // game files are being moved: play and setup wait
  bool problem = false;           // the notice tells of a problem
  bool operator==(const MigrationStatus&) const = default;
};

}  // namespace velorum::relocation
