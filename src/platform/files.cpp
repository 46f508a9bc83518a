#include "platform/files.h"

#include <system_error>

#include <fmt/format.h>

namespace velorum::platform {
namespace {

std::string rename_error(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::error_code& error) {
  auto text = [](const std::filesystem::path& p) -> std::string {
    try {
      auto u8 = p.u8string();
      return std::string(u8.begin(), u8.end());
    } catch (const std::exception&) {
      return "(a name that is not text)";  // a lone UTF-16 surrogate on Windows
    }
  };
  return fmt::format("cannot rename {} to {}: {}", text(from), text(to), error.message());
}

}  // namespace

std::expected<void, std::string> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b,
                                                const std::filesystem::path& aside) {
  auto atomic = exchange_atomically(a, b);
  if (!atomic) return std::unexpected(atomic.error());
  if (*atomic == Exchanged::Done) return {};
  // Three renames; each failure undoes the steps before it.
  namespace fs = std::filesystem;
  std::error_code ec, ignored;
  fs::rename(b, aside, ec);
  if (ec) return std::unexpected(rename_error(b, aside, ec));
  fs::rename(a, b, ec);
  if (ec) {
    fs::rename(aside, b, ignored);
    return std::unexpected(rename_error(a, b, ec));
  }
  fs::rename(aside, a, ec);
  if (ec) {
    fs::rename(b, a, ignored);
    fs::rename(aside, b, ignored);
    return std::unexpected(rename_error(aside, a, ec));
  }
  return {};
}

}  // namespace velorum::platform
