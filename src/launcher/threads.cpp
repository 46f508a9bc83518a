/*
 * Runs work on detached threads and turns failures into log lines or an error value. Each thread
 * owns copies of the folders, name and body, since nobody joins it and the caller may return long
 * before it ends.
 */
#include "launcher/threads.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace velorum::launcher {

std::expected<void, std::string> spawn_detached(const core::DataDirs& data_dirs, std::string name,
                                                std::function<void()> body) {
  try {
    std::thread([data_dirs, name = std::move(name), body = std::move(body)] {
      // An exception leaving a thread's function would terminate the whole process, so these
      // handlers must stay inside the thread.
      try {
        body();
      } catch (const std::exception& e) {
        core::append_log_line(data_dirs, fmt::format("{} stopped: {}", name, e.what()));
      } catch (...) {
        core::append_log_line(data_dirs, fmt::format("{} stopped by an unknown error", name));
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected("failed to spawn thread");
  }
  return {};
}

void spawn_detached_or_end(const core::DataDirs& data_dirs, std::string name, std::function<void()> body) {
  auto started = spawn_detached(data_dirs, std::move(name), std::move(body));
  if (started) return;
  core::append_log_line(data_dirs, started.error());
  std::fprintf(stderr, "%s\n", started.error().c_str());
  // _Exit runs no destructors or exit handlers and may leave stdio buffers unwritten, hence the
  // explicit flush.
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace velorum::launcher
