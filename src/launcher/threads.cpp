#include "launcher/threads.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace velorum::launcher {

std::expected<void, std::string> spawn_detached(const core::DataDirs& data_dirs, std::string name,
                                                std::function<void()> body) {
  try {
    std::thread([data_dirs, name = std::move(name), body = std::move(body)] {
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

}  // namespace velorum::launcher
