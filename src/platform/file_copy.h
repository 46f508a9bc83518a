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

// Bytes of the target shown in place, from the system's cache, without a copy;
// unmapped when the view goes. Reading bytes that the disk cannot deliver (a
// failing disk, after the system dropped them from its cache) ends the process.
class TargetView {
 public:
  TargetView(TargetView&& other) noexcept;
  TargetView& operator=(TargetView&&) = delete;
  TargetView(const TargetView&) = delete;
  TargetView& operator=(const TargetView&) = delete;
  ~TargetView();

  std::span<const std::byte> bytes() const { return {data_, length_}; }

 private:
  friend class ChunkCopy;
  TargetView(void* mapping, std::size_t mapped, const std::byte* data, std::size_t length)
      : mapping_(mapping), mapped_(mapped), data_(data), length_(length) {}
  void* mapping_;  // where the mapping starts, null once unmapped
  std::size_t mapped_;
  const std::byte* data_;
  std::size_t length_;
};

// The source open for reading and the target open for reading and writing.
// `copy`, `start_write_back` and `view_target` may run at the
// same time on different threads.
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

  // Shows the target's bytes in [offset, offset + length), all of them copied
  // already; `length` is more than 0.
  std::expected<TargetView, std::string> view_target(std::uint64_t offset, std::size_t length);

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
