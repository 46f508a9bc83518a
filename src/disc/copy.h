#pragma once
// Copies a large file while hashing it: one thread reads ahead into a few
// buffers while this thread writes and another hashes, so the hash hides
// behind the I/O.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace velorum::disc {

struct CopyResult {
  std::uint64_t source_bytes = 0;  // the source's length when it was opened
  std::uint64_t copied_bytes = 0;
  std::string sha256;  // of the copied bytes, lower-case hex
};

struct CopyFailure {
  bool cancelled = false;
  std::string detail;  // the system's text
};

// Flushes a written file to the disk; the platform's operation (none leaves it to the system).
using FlushFile = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
// Bytes copied so far and the source's length; called on the copying thread after each whole
// chunk and once at the end.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::size_t kCopyChunk = std::size_t{4} * 1024 * 1024;

// Creates or truncates `to`, copies all of `from` into it, flushes it once at the end.
// `cancel` is looked at before every read piece (an eighth of a chunk).
std::expected<CopyResult, CopyFailure> copy_and_hash(const std::filesystem::path& from, const std::filesystem::path& to,
                                                     const std::atomic<bool>& cancel, const CopyProgress& progress,
                                                     const FlushFile& flush);

}  // namespace velorum::disc
