/*
 * Starts the game process inside a fresh session folder and guards the data folder with a file
 * lock. start_game_process makes the folder, prunes old ones, writes the INI, opens the game log
 * and launches the program, in that order, because the process is given paths to all of them. The
 * lock travels by value through these steps and ends up in the GameSession, so a failed start
 * gives it up. GameChild wraps the process behind a mutex for the threads that share it.
 */
#include "game/session.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/delete_guard.h"
#include "core/paths.h"
#include "core/remove_tree.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_moves.h"
#include "platform/os_error.h"
#include "settings/gs_ini.h"

namespace velorum::game {

namespace {

std::string io_text(const std::error_code& error) { return platform::OsError::from(error).text(); }

// Compared by seconds, then number, as numbers and not as text: session-9 sorts before session-10,
// and session-100-2 falls between session-100 and session-101.
struct SessionName {
  std::uint64_t seconds = 0;
  std::uint64_t number = 1;
  auto operator<=>(const SessionName&) const = default;
};

bool all_digits(std::string_view text) {
  // Nineteen digits at most, because the largest such number still fits 64 bits while some of
  // twenty digits don't. That is why number_of can leave the from_chars result unchecked.
  return !text.empty() && text.size() <= 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t number_of(std::string_view digits) {
  std::uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Accepts just the names make_session_folder writes. "session-100" gives {100, 1} and
// "session-100-2" gives {100, 2}, while "session-100-1" and "session-100-02" are refused. This
// strictness matters because pruning deletes what is accepted.
std::optional<SessionName> parse_session_name(std::string_view name) {
  if (!name.starts_with("session-")) return std::nullopt;
  name.remove_prefix(8);
  const auto dash = name.find('-');
  const std::string_view seconds = name.substr(0, dash);
  if (!all_digits(seconds)) return std::nullopt;
  if (dash == std::string_view::npos) return SessionName{number_of(seconds), 1};
  const std::string_view number = name.substr(dash + 1);
  // front() needs a non-empty text, which all_digits has already made sure of.
  if (!all_digits(number) || number.front() == '0' || number_of(number) < 2) return std::nullopt;
  return SessionName{number_of(seconds), number_of(number)};
}

fs::path session_lock_path(const core::DataDirs& dirs) {
  return core::memory_card_path(dirs).parent_path() / "launcher.lock";
}

}  // namespace

std::expected<SessionLock, SessionLockError> acquire_file_lock(const fs::path& path) {
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  // A folder that can't be made is an error of its own, not a sign of another holder, so
  // would_block is false.
  if (error) return std::unexpected(SessionLockError{false, io_text(error)});
  auto file = platform::try_lock_file(path);
  if (!file) return std::unexpected(file.error());
  return SessionLock{path, std::move(*file)};
}

std::string session_lock_message(const SessionLockError& error) {
  if (error.would_block) return "Trackfire is already running";
  return fmt::format("could not lock the game session: {}", error.text);
}

ProcessPoll judge_poll(const std::expected<std::optional<int>, std::string>& status,
                       const std::function<std::expected<bool, std::string>()>& has_ended) {
  // A readable status settles it: no code inside means still running. Only when reading fails is
  // has_ended asked, and if that fails too the game counts as still running, so an error alone
  // never reports an end.
  if (status) return {status->has_value(), *status};
  const auto ended = has_ended();
  return {ended && *ended, std::nullopt};
}

ProcessPoll GameChild::poll() {
  std::lock_guard lock(mutex_);
  // Without a process there is nothing to wait for: ended, with no code.
  if (!child_) return {true, std::nullopt};
  ProcessPoll polled = judge_poll(child_->try_exit_status(), [this] { return child_->has_ended(); });
  // The signal is asked for only once an exit code is known, so a running game reports none.
  if (polled.exit_code) polled.signal = child_->end_signal();
  return polled;
}

std::expected<void, std::string> GameChild::terminate(int exit_code) {
  std::lock_guard lock(mutex_);
  if (!child_) return {};
  auto ended = child_->terminate(exit_code);
  // Marked only when the terminate call succeeded, and not reset here. With no process the call
  // succeeds but the mark stays unset.
  if (ended) stopped_ = true;
  return ended;
}

bool GameChild::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::optional<std::uint32_t> GameChild::process_id() {
  std::lock_guard lock(mutex_);
  if (!child_) return std::nullopt;
  return child_->id();
}

bool is_session_folder_name(std::string_view name) { return parse_session_name(name).has_value(); }

std::expected<fs::path, std::string> make_session_folder(const fs::path& sessions, std::uint64_t unix_seconds) {
  std::error_code error;
  fs::create_directories(sessions, error);
  if (error) return std::unexpected(io_text(error));
  for (std::uint64_t n = 1;; ++n) {
    const std::string name =
        n == 1 ? fmt::format("session-{}", unix_seconds) : fmt::format("session-{}-{}", unix_seconds, n);
    const fs::path folder = sessions / name;
    // create_directory answers false for a name already taken: the next
    // number is tried, so no two starts share a folder or a game log.
    if (fs::create_directory(folder, error)) return folder;
    if (error) return std::unexpected(io_text(error));
  }
}

void prune_sessions(const fs::path& sessions, std::size_t keep) {
  auto entries = platform::list_folder(sessions);
  // Pruning is optional tidying: a folder that can't be listed is left alone and the start goes
  // on.
  if (!entries) return;
  std::vector<std::pair<SessionName, fs::path>> found;
  for (const auto& entry : *entries) {
    const auto name = parse_session_name(core::path_text(entry.path.filename()));
    if (!name) continue;
    // Only folders the launcher made: a file, a link or a junction of that
    // name is not one, as the system itself tells.
    if (entry.kind != platform::EntryKind::Folder) continue;
    found.emplace_back(*name, entry.path);
  }
  // Also keeps the unsigned subtraction in the loop from wrapping below zero.
  if (found.size() <= keep) return;
  std::sort(found.begin(), found.end());
  // The oldest come first after the sort. With 12 found and 10 to keep, indexes 0 and 1 are
  // removed.
  for (std::size_t i = 0; i < found.size() - keep; ++i) {
    // A result that tests true is an objection to the delete, so that folder is skipped. A failed
    // removal is ignored and the folder is found again at the next start.
    if (core::check_delete_allowed(sessions, found[i].second)) continue;
    (void)core::remove_tree(found[i].second);
  }
}

std::expected<SessionLock, std::string> take_session_lock(const core::DataDirs& dirs) {
  auto lock = acquire_file_lock(session_lock_path(dirs));
  if (!lock) return std::unexpected(session_lock_message(lock.error()));
  return std::move(*lock);
}

bool session_lock_held(const core::DataDirs& dirs) {
  const fs::path path = session_lock_path(dirs);
  // Only the lock file itself is opened: never a pipe or anything else put
  // in its place.
  std::error_code error;
  // symlink_status doesn't follow links, so a link in this place counts as not held, as does a
  // missing file.
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  auto lock = platform::try_lock_file(path);
  // Held means that someone else blocks the lock; other errors answer false. A lock that was
  // gained by the test is local and goes when the function returns.
  return !lock && lock.error().would_block;
}

std::expected<GameSession, std::string> start_game_process(const SessionStart& start) {
  auto lock = take_session_lock(start.data_dirs);
  if (!lock) return std::unexpected(lock.error());
  return start_game_process(start, std::move(*lock));
}

std::expected<GameSession, std::string> start_game_process(const SessionStart& start, SessionLock lock) {
  const fs::path card = core::memory_card_path(start.data_dirs);
  std::error_code error;
  fs::create_directories(card.parent_path(), error);
  if (error) return std::unexpected(fmt::format("runtime folder: {}", io_text(error)));
  const fs::path sessions = core::sessions_folder(start.data_dirs);
  auto session = make_session_folder(sessions, core::unix_seconds());
  if (!session) return std::unexpected(fmt::format("session folder: {}", session.error()));
  // Runs after the new folder is made, so that folder counts towards the number kept.
  prune_sessions(sessions);

  const LaunchPaths paths{start.program, start.elf_file, start.disc_image, card, *session};
  const GsSessionPaths gs = gs_session_paths(start.renderer, start.data_dirs.root / "gs", *session, start.textures);
  auto ini = build_gs_ini_settings(start.settings, gs, start.target);
  if (!ini) return std::unexpected(ini.error());
  // Written before the launch, as KZ7_GS_CONFIG sends the game to this file.
  if (auto written = settings::write_ini_file(gs.ini, *ini); !written)
    return std::unexpected(fmt::format("kz7-gs.ini: {}", written.error()));
  LaunchPlan plan = build_launch_plan(paths, start.settings, gs, start.target, platform::env_names());
  // Appended after the sorted pairs and not sorted in, as the plan's env promises.
  plan.env.insert(plan.env.end(), start.extra_env.begin(), start.extra_env.end());

  auto log = platform::OutputFile::create(plan.game_log);
  if (!log) return std::unexpected(fmt::format("game log: {}", log.error()));
  // Holds pointers to the log and the lock file, so both must stay in place until start_process
  // returns. The lock is therefore moved into the session only afterwards.
  const platform::ProcessStart process{.program = plan.program,
                                       .args = plan.args,
                                       .env_remove = plan.env_remove,
                                       .env_set = plan.env,
                                       .working_dir = plan.working_dir,
                                       .output = &*log,
                                       .shared_lock = &lock.file};
  auto child = platform::start_process(process);
  if (!child)
    return std::unexpected(fmt::format("could not start {}: {}", core::path_text(plan.program), child.error()));
  return GameSession{*session, plan.game_log, std::move(lock), std::make_shared<GameChild>(std::move(*child))};
}

}  // namespace velorum::game
