#pragma once
// One start of the game: the session lock, a new session folder (old ones
// pruned), the renderer INI, and the game program started inside the
// launcher's job with its output going to the session's game log.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.h"
#include "game/launch_plan.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "settings/display_plan.h"
#include "settings/settings.h"
#include "updates/renderer.h"

namespace velorum::game {

// The held session lock on runtime/launcher.lock; dropping it frees the lock.
struct SessionLock {
  fs::path path;
  platform::FileLock file;
};

// Would-block: another start holds the lock.
using SessionLockError = platform::FileLockError;

std::expected<SessionLock, SessionLockError> acquire_file_lock(const fs::path& path);
std::string session_lock_message(const SessionLockError& error);
// The session lock of the data root, or the player's text of why not. The
// game holds it along with the launcher (see start_game_process).
std::expected<SessionLock, std::string> take_session_lock(const core::DataDirs& dirs);
// Whether a game holds the data root's session lock now: this launcher's, or
// one that outlived a launcher that was killed. The lock is tried and let go
// at once; nothing is made when the lock file is missing.
bool session_lock_held(const core::DataDirs& dirs);

// What one query of the game process found.
struct ProcessPoll {
  bool ended = false;
  std::optional<int> exit_code;  // the exit status, when it could be read
  std::optional<int> signal;     // Linux: the signal that ended it, when one did
  bool operator==(const ProcessPoll&) const = default;
};

// The answer of one query: a status read is the end (or not); a failed read
// is the end only when the process is known to have ended, and then without
// an exit code. Anything else keeps the game running, to be asked again.
ProcessPoll judge_poll(const std::expected<std::optional<int>, std::string>& status,
                       const std::function<std::expected<bool, std::string>()>& has_ended);

// The running game process, shared by the launcher state, the session and
// the commands; its own mutex is held only for one query or one kill.
class GameChild {
 public:
  GameChild() = default;  // empty: a run that ended without an exit code
  explicit GameChild(platform::ChildProcess child) : child_(std::move(child)) {}
  ProcessPoll poll();
  // Ends the program at once with the exit code; an ended one is left as it is.
  std::expected<void, std::string> terminate(int exit_code);
  std::optional<std::uint32_t> process_id();
  // Whether a terminate() went through: the player stopped the game.
  bool stopped();

 private:
  std::mutex mutex_;
  std::optional<platform::ChildProcess> child_;
  bool stopped_ = false;
};

struct GameSession {
  fs::path session;
  fs::path game_log;
  SessionLock lock;
  std::shared_ptr<GameChild> child;
};

struct SessionStart {
  core::DataDirs data_dirs;  // only its writable root is used
  fs::path program;
  fs::path elf_file;
  fs::path disc_image;
  settings::Settings settings;
  updates::InstalledRenderer renderer;
  std::optional<settings::DisplayTarget> target;
  fs::path textures;
  EnvPairs extra_env;  // set last, after the plan's own variables
};

// How many launcher-made session folders a start leaves.
inline constexpr std::size_t kKeptSessions = 20;

// "session-<unix seconds>", or "session-<unix seconds>-<n>" (n from 2) when
// a start in the same second made that one: each start gets its own folder.
std::expected<fs::path, std::string> make_session_folder(const fs::path& sessions, std::uint64_t unix_seconds);
// Whether the name is one that make_session_folder gives.
bool is_session_folder_name(std::string_view name);
// Removes the oldest launcher-made session folders beyond `keep`; other
// entries of the folder are never touched. Failures are ignored.
void prune_sessions(const fs::path& sessions, std::size_t keep = kKeptSessions);

// Takes the session lock, then starts as below.
std::expected<GameSession, std::string> start_game_process(const SessionStart& start);
// Starts the game under a session lock already taken. The game program holds
// the lock too, so a game that outlives its launcher (one that left the job
// or whose launcher had none) still keeps every other start off its card.
std::expected<GameSession, std::string> start_game_process(const SessionStart& start, SessionLock lock);

}  // namespace velorum::game
