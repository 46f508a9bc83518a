#pragma once
// Copies a large file while hashing it, the hash hidden behind the I/O.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/progress.h"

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

// Flushes a written file to the disk (none leaves it to the system).
using FlushFile = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
// Progress of a copy: phase "copying", bytes copied so far of the source's length; reported on
// the copying thread after each whole chunk and once at the end.
inline constexpr std::string_view kCopyingPhase = "copying";

inline constexpr std::size_t kCopyChunk = std::size_t{4} * 1024 * 1024;

// Creates or truncates `to`, copies all of `from` into it a chunk at a time, flushes it once at
// the end. The hash is of the very bytes written: each chunk is read once into a buffer, and
// both hashed and written from it. `cancel` is looked at before every chunk.
std::expected<CopyResult, CopyFailure> copy_and_hash(const std::filesystem::path& from, const std::filesystem::path& to,
                                                     const core::CancelToken& cancel, const core::ProgressFn& progress,
                                                     const FlushFile& flush);

}  // namespace velorum::disc
