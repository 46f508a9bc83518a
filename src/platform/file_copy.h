#pragma once
// A large file copied chunk by chunk inside the system where it can, without
// passing the bytes through the caller, and read back from the copy.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace velorum::platform {

struct ChunkCopyError {
  bool unsupported = false;  // the system cannot copy between these files; nothing was copied
  std::string text;          // the system's text
};

// The source open for reading and the target open for reading and writing.
// `copy` and `read_target` may run at the same time on two threads.
class ChunkCopy {
 public:
  // Opens `from` and creates or truncates `to`.
  static std::expected<ChunkCopy, std::string> open(const std::filesystem::path& from, const std::filesystem::path& to);

  ChunkCopy(ChunkCopy&& other) noexcept;
  ChunkCopy& operator=(ChunkCopy&&) = delete;
  ChunkCopy(const ChunkCopy&) = delete;
  ChunkCopy& operator=(const ChunkCopy&) = delete;
  ~ChunkCopy();

  // The source's length when it was opened.
  std::uint64_t source_length() const { return source_length_; }

  // Copies up to `length` bytes at `offset` of the source to the same offset of
  // the target; the count copied, fewer only at the source's end.
  std::expected<std::size_t, ChunkCopyError> copy(std::uint64_t offset, std::size_t length);

  // Starts writing the target's bytes in [offset, offset + length) to the disk
  // and returns at once, so that the flush at the end finds little left to do.
  // The bytes are not yet durable: the flush is still needed. Where the system
  // has no such start, nothing happens.
  void start_write_back(std::uint64_t offset, std::size_t length);

  // Reads up to `buffer.size()` bytes of the target at `offset`; fewer only at its end.
  std::expected<std::size_t, std::string> read_target(std::uint64_t offset, std::span<std::byte> buffer);

  // Closes both files; a failure to close the target is reported.
  std::expected<void, std::string> close();

 private:
  ChunkCopy(std::intptr_t from, std::intptr_t to, std::uint64_t source_length)
      : from_(from), to_(to), source_length_(source_length) {}
  std::intptr_t from_;  // a file descriptor or handle, -1 once closed
  std::intptr_t to_;
  std::uint64_t source_length_;
};

}  // namespace velorum::platform
