#include "disc/copy.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "disc/identity.h"
#include "disc/io_error.h"
#include "platform/file_copy.h"
#include "platform/sha256.h"

namespace velorum::disc {
namespace {

// One 4 MiB buffer, cut into slots so that the reader can run a few slots
// ahead of the slower of the writer and the hasher. Slots smaller than a
// whole chunk keep the memory that the system copies through hot in the
// caches; measured on a virtual machine, four 4 MiB slots made the kernel's
// copies into the page cache several times slower.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kSlotBytes = kCopyChunk / kSlots;

// Piece k of the file lives in slot k % kSlots. The reader may refill a slot only after
// both the hasher and the writer (if any) are done with the piece it held.
struct Pipeline {
  std::unique_ptr<char[]> buffers = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  std::array<std::size_t, kSlots> lengths{};
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t read = 0;
  std::uint64_t hashed = 0;
  std::uint64_t written = 0;
  bool has_writer = true;     // false when the pieces are read back from a copy already written
  bool end_of_input = false;  // no piece follows those read
  bool stop = false;          // the copy gave up; the others end too
  std::optional<std::string> read_error;

  char* slot(std::uint64_t k) { return buffers.get() + (k % kSlots) * kSlotBytes; }

  void advance(std::uint64_t Pipeline::*stage, std::uint64_t value) {
    {
      std::lock_guard lock(mutex);
      this->*stage = value;
    }
    changed.notify_all();
  }

  // Waits until piece k can be consumed; false when there is none or the copy stopped.
  bool wait_for_piece(std::uint64_t k, std::size_t& length) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || k < read || end_of_input; });
    if (stop || k >= read || read_error) return false;
    length = lengths[k % kSlots];
    return true;
  }

  // Waits until the slot of piece k is free; false when the copy stopped.
  bool wait_for_slot(std::uint64_t k) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || k - (has_writer ? std::min(hashed, written) : hashed) < kSlots; });
    return !stop;
  }

  // Hands piece k, of `length` bytes, to the consumers; a short piece is the last one.
  void put_piece(std::uint64_t k, std::size_t length) {
    {
      std::lock_guard lock(mutex);
      lengths[k % kSlots] = length;
      if (length > 0) read = k + 1;
      end_of_input = length < kSlotBytes;
    }
    changed.notify_all();
  }

  void end_input(std::optional<std::string> error = std::nullopt) {
    {
      std::lock_guard lock(mutex);
      read_error = std::move(error);
      end_of_input = true;
    }
    changed.notify_all();
  }

  void read_all(std::ifstream& in) {
    for (std::uint64_t k = 0; wait_for_slot(k); ++k) {
      errno = 0;
      in.read(slot(k), kSlotBytes);
      if (in.bad()) return end_input(last_stream_error());
      auto length = static_cast<std::size_t>(in.gcount());
      put_piece(k, length);
      if (length < kSlotBytes) return;
    }
  }

  void hash_all(platform::Sha256& sha) {
    std::size_t length = 0;
    for (std::uint64_t k = 0; wait_for_piece(k, length); ++k) {
      sha.update(std::span(reinterpret_cast<const std::byte*>(slot(k)), length));
      advance(&Pipeline::hashed, k + 1);
    }
  }

  void halt() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
  }
};

// Joins the helper threads on every way out of the copy.
struct Workers {
  Pipeline& pipeline;
  std::thread reader;
  std::thread hasher;
  void join() {
    if (reader.joinable()) reader.join();
    if (hasher.joinable()) hasher.join();
  }
  ~Workers() {
    pipeline.halt();
    join();
  }
};

std::unexpected<CopyFailure> failure(std::string detail) {
  return std::unexpected(CopyFailure{false, std::move(detail)});
}

using Copied = std::expected<CopyResult, CopyFailure>;

// The system copies chunk k while the hasher works through chunk k - 1, read
// back from the copy (still in the system's cache): the hash covers exactly the
// bytes written, which never pass through our buffers on their way there.
// Empty when the system cannot copy between the two files.
std::optional<Copied> copy_in_system(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const core::CancelToken& cancel, const core::ProgressFn& progress) {
  auto files = platform::ChunkCopy::open(from, to);
  if (!files) return failure(files.error());
  CopyResult result{files->source_length()};

  Pipeline pipeline;
  pipeline.has_writer = false;
  platform::Sha256 sha;
  Workers workers{pipeline};
  try {
    workers.hasher = std::thread([&] { pipeline.hash_all(sha); });
  } catch (const std::system_error& e) {
    return failure(e.what());
  }

  std::uint64_t k = 0;  // the next piece to read back
  for (bool end = false; !end;) {
    if (cancel.cancelled()) return std::unexpected(CopyFailure{true, {}});
    auto copied = files->copy(result.copied_bytes, kCopyChunk);
    if (!copied && copied.error().unsupported) return std::nullopt;
    if (!copied) return failure(copied.error().text);
    end = *copied < kCopyChunk;
    std::uint64_t offset = result.copied_bytes;
    result.copied_bytes += *copied;
    // The disk writes this chunk while the next one is copied and hashed.
    if (*copied > 0) files->start_write_back(offset, *copied);
    if (*copied > 0) core::report(progress, kCopyingPhase, result.copied_bytes, result.source_bytes);
    for (; offset < result.copied_bytes; ++k) {
      auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kSlotBytes, result.copied_bytes - offset));
      (void)pipeline.wait_for_slot(k);  // only this thread stops the pipeline
      auto read = files->read_target(offset, std::as_writable_bytes(std::span(pipeline.slot(k), length)));
      if (!read) return failure(read.error());
      if (*read != length) return failure("the copy is shorter than the bytes written to it");
      pipeline.put_piece(k, length);
      offset += length;
    }
  }
  pipeline.end_input();
  workers.join();
  if (auto closed = files->close(); !closed) return failure(closed.error());
  auto digest = sha.finish();
  if (!digest) return failure(digest.error());
  result.sha256 = digest_hex(*digest);
  return result;
}

// Reads ahead on one thread, hashes on another and writes on this one.
Copied copy_through_buffers(const std::filesystem::path& from, const std::filesystem::path& to,
                            const core::CancelToken& cancel, const core::ProgressFn& progress) {
  // Unbuffered streams: every piece goes straight between the OS and our buffers.
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  in.open(from, std::ios::binary);
  if (!in) return failure(last_stream_error());
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (!in || end < 0) return failure(last_stream_error());
  CopyResult result{static_cast<std::uint64_t>(end)};

  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  out.open(to, std::ios::binary | std::ios::trunc);
  if (!out) return failure(last_stream_error());

  Pipeline pipeline;
  platform::Sha256 sha;
  Workers workers{pipeline};
  try {
    workers.reader = std::thread([&] { pipeline.read_all(in); });
    workers.hasher = std::thread([&] { pipeline.hash_all(sha); });
  } catch (const std::system_error& e) {
    return failure(e.what());
  }

  // Progress goes out once per whole chunk and once at the end.
  std::uint64_t reported = 0;
  auto report = [&] {
    reported = result.copied_bytes;
    core::report(progress, kCopyingPhase, result.copied_bytes, result.source_bytes);
  };
  std::size_t length = 0;
  for (std::uint64_t k = 0;; ++k) {
    if (cancel.cancelled()) return std::unexpected(CopyFailure{true, {}});
    if (!pipeline.wait_for_piece(k, length)) break;
    errno = 0;
    if (!out.write(pipeline.slot(k), static_cast<std::streamsize>(length))) return failure(last_stream_error());
    pipeline.advance(&Pipeline::written, k + 1);
    result.copied_bytes += length;
    if (result.copied_bytes - reported >= kCopyChunk) report();
  }
  workers.join();
  if (pipeline.read_error) return failure(*pipeline.read_error);
  if (result.copied_bytes != reported) report();

  errno = 0;
  out.close();
  if (!out) return failure(last_stream_error());
  auto digest = sha.finish();
  if (!digest) return failure(digest.error());
  result.sha256 = digest_hex(*digest);
  return result;
}

}  // namespace

std::expected<CopyResult, CopyFailure> copy_and_hash(const std::filesystem::path& from, const std::filesystem::path& to,
                                                     const core::CancelToken& cancel, const core::ProgressFn& progress,
                                                     const FlushFile& flush, CopyWay way) {
  std::optional<Copied> copied;
  if (way == CopyWay::InSystem) copied = copy_in_system(from, to, cancel, progress);
  if (!copied) copied = copy_through_buffers(from, to, cancel, progress);
  if (*copied && flush) {
    if (auto flushed = flush(to); !flushed) return failure(flushed.error());
  }
  return std::move(*copied);
}

}  // namespace velorum::disc
