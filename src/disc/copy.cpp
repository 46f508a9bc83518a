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
// both the hasher and the writer are done with the piece it held.
struct Pipeline {
  std::unique_ptr<char[]> buffers = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  std::array<std::size_t, kSlots> lengths{};
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t read = 0;
  std::uint64_t hashed = 0;
  std::uint64_t written = 0;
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
    changed.wait(lock, [&] { return stop || k - std::min(hashed, written) < kSlots; });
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
template <class Shared>
struct Workers {
  Shared& shared;
  std::thread reader;
  std::thread hasher;
  std::thread writer;
  void join() {
    for (auto* worker : {&reader, &hasher, &writer}) {
      if (worker->joinable()) worker->join();
    }
  }
  ~Workers() {
    shared.halt();
    join();
  }
};

std::unexpected<CopyFailure> failure(std::string detail) {
  return std::unexpected(CopyFailure{false, std::move(detail)});
}

using Copied = std::expected<CopyResult, CopyFailure>;

// How far the system's copy may run ahead of the hash: far enough that a pause
// of either (the processors are shared with other work) does not hold up the
// other; the bytes ahead stay in the system's cache for the hasher. The disk
// is held to neither: the write-back of each chunk starts as soon as it is
// copied.
constexpr std::uint64_t kCopyAhead = std::uint64_t{16} * kCopyChunk;

// What the copying thread has done, for the two threads that follow it: the
// hasher and the one that starts the write-back.
struct CopyFront {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t copied = 0;
  std::uint64_t hashed = 0;
  bool done = false;  // no byte follows those copied
  bool stop = false;  // the copy gave up; the others end too
  std::optional<std::string> hash_error;

  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  // Waits until more than `seen` bytes are copied or the copy is done; the
  // count copied, none once the copy stopped.
  std::optional<std::uint64_t> wait_for_copy(std::uint64_t seen, bool& all) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || done || copied > seen; });
    if (stop) return std::nullopt;
    all = done;
    return copied;
  }

  // Waits until the copy may go on; false when the hash failed.
  bool wait_for_hash() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return hash_error || copied < hashed + kCopyAhead; });
    return !hash_error;
  }

  // Hashes the bytes of `files` as they are copied, a chunk at a time, in place.
  void hash_all(platform::ChunkCopy& files, platform::Sha256& sha) {
    std::uint64_t offset = 0;
    std::uint64_t seen = 0;
    bool all = false;
    for (;;) {
      while (!all && seen - offset < kCopyChunk) {
        auto now = wait_for_copy(seen, all);
        if (!now) return;
        seen = *now;
      }
      auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, seen - offset));
      if (length == 0) return;
      auto view = files.view_target(offset, length);
      if (!view) return update([&] { hash_error = view.error(); });
      sha.update(view->bytes());
      offset += length;
      update([&] { hashed = offset; });
    }
  }

  // Starts the disk writing what is copied, in the runs copied since it last looked.
  // A failure here only leaves more for the flush at the end, which reports any write error.
  void write_back_all(platform::ChunkCopy& files) {
    std::uint64_t started = 0;
    for (bool all = false; !all;) {
      auto now = wait_for_copy(started, all);
      if (!now) return;
      if (*now > started) files.start_write_back(started, static_cast<std::size_t>(*now - started));
      started = *now;
    }
  }

  void halt() {
    update([&] { stop = true; });
  }
};

// The system copies chunk after chunk on this thread. Behind it, the hasher
// reads each chunk in place in the copy (still in the system's cache), and
// another thread starts the disk writing it, so that neither the copy nor the
// hash waits for the disk. The hash covers exactly the bytes written, which
// never pass through our buffers. Empty when the system cannot copy between
// the two files.
std::optional<Copied> copy_in_system(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const core::CancelToken& cancel, const core::ProgressFn& progress) {
  auto files = platform::ChunkCopy::open(from, to);
  if (!files) return failure(files.error());
  CopyResult result{files->source_length()};

  CopyFront front;
  platform::Sha256 sha;
  Workers<CopyFront> workers{front};
  try {
    workers.hasher = std::thread([&] { front.hash_all(*files, sha); });
    workers.writer = std::thread([&] { front.write_back_all(*files); });
  } catch (const std::system_error& e) {
    return failure(e.what());
  }

  for (bool end = false; !end;) {
    if (!front.wait_for_hash()) return failure(*front.hash_error);
    if (cancel.cancelled()) return std::unexpected(CopyFailure{true, {}});
    auto copied = files->copy(result.copied_bytes, kCopyChunk);
    if (!copied && copied.error().unsupported) return std::nullopt;
    if (!copied) return failure(copied.error().text);
    end = *copied < kCopyChunk;
    result.copied_bytes += *copied;
    front.update([&] {
      front.copied = result.copied_bytes;
      front.done = end;
    });
    if (*copied > 0) core::report(progress, kCopyingPhase, result.copied_bytes, result.source_bytes);
  }
  workers.join();
  if (front.hash_error) return failure(*front.hash_error);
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
  Workers<Pipeline> workers{pipeline};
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
