/*
 * Turns a game's log and exit status into a verdict on how the run ended, and that verdict into
 * text. classify_game_exit scans the log for the stop reason and weighs it against the exit code,
 * the player's stop and the signal. The GameExit it returns is what game_exit_message and
 * debug_text read, both of which prefer a signal to an exit code. The restart check is separate
 * and needs the log alone.
 */
#include "game/exit.h"

#include <fmt/format.h>

#include "core/text.h"
#include "platform/process.h"

namespace velorum::game {

namespace {

constexpr std::string_view kStopStart = "[ee] stopped after ";
constexpr std::string_view kCycles = " cycles: ";
constexpr std::string_view kRestartLine = "[gs-ipc] restart requested: renderer donor (Facet 1.1)";

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

template <class Each>
void for_each_line(std::string_view text, const Each& each) {
  // A text ending in a newline gives one last empty line, and an empty text gives a single empty
  // line, so callbacks must cope with those.
  while (true) {
    const auto feed = text.find('\n');
    each(text.substr(0, feed));
    if (feed == std::string_view::npos) return;
    text.remove_prefix(feed + 1);
  }
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string debug_text(const GameExit& exit) {
  if (exit.kind == GameExit::Kind::NormalClose) return "NormalClose";
  if (exit.kind == GameExit::Kind::Stopped) return "Stopped";
  const std::string reason = exit.reason ? fmt::format("Some({})", quoted_text(*exit.reason)) : "None";
  if (exit.signal)
    return fmt::format("Crashed {{ reason: {}, ended_by: {} }}", reason,
                       quoted_text(platform::end_signal_text(*exit.signal)));
  const std::string code = exit.exit_code ? fmt::format("Some({})", *exit.exit_code) : "None";
  return fmt::format("Crashed {{ reason: {}, exit_code: {} }}", reason, code);
}

GameExit classify_game_exit(std::string_view log, std::optional<std::int32_t> exit_code, bool stopped_by_player,
                            std::optional<int> signal) {
  std::optional<std::string> reason;
  for_each_line(log, [&](std::string_view raw) {
    const std::string_view line = trimmed(raw);
    // Trimming first drops the "\r" of Windows line ends. From "[ee] stopped after 120 cycles:
    // window closed" the rest is "120 cycles: window closed"; the marker is found at 3 and is 9
    // long, so the reason starts at 12.
    if (line.size() < kStopStart.size() || !line.starts_with(kStopStart)) return;
    const std::string_view rest = line.substr(kStopStart.size());
    const auto cycles = rest.find(kCycles);
    if (cycles == std::string_view::npos) return;
    // Each match overwrites the one before, which is how the last stop line wins.
    reason = std::string(trimmed(rest.substr(cycles + kCycles.size())));
  });
  // An empty optional equals neither 0 nor the text, so a missing code or reason can't pass as a
  // normal close.
  if (exit_code == 0 && reason == "window closed") return {GameExit::Kind::NormalClose, std::nullopt, std::nullopt};
  if (stopped_by_player && exit_code == kStopExitCode) return {GameExit::Kind::Stopped, std::nullopt, std::nullopt};
  if (signal) return {GameExit::Kind::Crashed, std::move(reason), std::nullopt, signal};
  return {GameExit::Kind::Crashed, std::move(reason), exit_code};
}

std::string game_exit_message(const GameExit& exit, const std::filesystem::path& session_folder) {
  // The player asked for the stop: no crash to report.
  if (exit.kind != GameExit::Kind::Crashed) return {};
  std::string why;
  if (exit.reason) {
    why = fmt::format(" ({})", *exit.reason);
  } else if (exit.signal) {
    why = fmt::format(" (it was ended by {})", platform::end_signal_text(*exit.signal));
  } else if (exit.exit_code) {
    why = fmt::format(" (exit code {})", *exit.exit_code);
  }
  const std::string where = session_folder.empty() ? "" : fmt::format(": {}", core::path_text(session_folder));
  return fmt::format("Trackfire stopped unexpectedly{}. The session folder has the details{}.", why, where);
}

bool renderer_restart_requested(std::string_view log) {
  bool found = false;
  for_each_line(log,
                [&](std::string_view line) { found = found || line.find(kRestartLine) != std::string_view::npos; });
  return found;
}

}  // namespace velorum::game
