#include "disc/copy.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "disc/identity.h"
#include "platform/file_moves.h"
#include "platform/sha256.h"
#include "platform/thread.h"

namespace velorum::disc {
namespace {

// How many chunks the reader may run ahead of the slower of the hasher and the
// writer, and so how far either of those may run ahead of the other: enough
// that a pause of one thread (the processors are shared with other work) does
// not hold up the rest, and that the disk still writes the last chunks while
// the hash of the last ones ends instead of after it.
constexpr std::size_t kBuffers = 8;

// The chunks in flight. Chunk k lives in buffer k % kBuffers from its read
// until both the hasher and the writer are done with it, so that the hash and
// the write see the same bytes and the buffers are allocated once per copy.
class Ring {
 public:
  std::span<std::byte> buffer(std::uint64_t k) { return {memory_.get() + (k % kBuffers) * kCopyChunk, kCopyChunk}; }

  // Waits until the buffer of chunk k is free; false when the copy stopped.
  bool wait_for_buffer(std::uint64_t k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || k - std::min(hashed_, written_) < kBuffers; });
    return !stop_;
  }

  // Hands chunk k to the hasher and the writer; one shorter than a whole chunk is the last.
  void put(std::uint64_t k, std::size_t length) {
    update([&] {
      lengths_[k % kBuffers] = length;
      if (length > 0) read_ = k + 1;
      end_ = length < kCopyChunk;
    });
  }

  void fail_read(std::string error) {
    update([&] {
      read_error_ = std::move(error);
      end_ = true;
    });
  }

  // Waits until chunk k is read: its bytes, or none after the last chunk, after a read error
  // or when the copy stopped.
  std::optional<std::span<const std::byte>> wait_for_chunk(std::uint64_t k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || k < read_ || end_; });
    if (stop_ || read_error_ || k >= read_) return std::nullopt;
    return buffer(k).first(lengths_[k % kBuffers]);
  }

  void hashed(std::uint64_t k) {
    update([&] { hashed_ = k + 1; });
  }
  void written(std::uint64_t k) {
    update([&] { written_ = k + 1; });
  }
  void halt() {
    update([&] { stop_ = true; });
  }

  std::optional<std::string> read_error() {
    std::lock_guard lock(mutex_);
    return read_error_;
  }

 private:
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::unique_ptr<std::byte[]> memory_ = std::make_unique_for_overwrite<std::byte[]>(kBuffers * kCopyChunk);
  std::array<std::size_t, kBuffers> lengths_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t read_ = 0;
  std::uint64_t hashed_ = 0;
  std::uint64_t written_ = 0;
  bool end_ = false;   // no chunk follows those read
  bool stop_ = false;  // the copy gave up; the others end too
  std::optional<std::string> read_error_;
};

void read_all(platform::InputFile& in, Ring& ring) {
  platform::name_current_thread("disc copy read");
  for (std::uint64_t k = 0; ring.wait_for_buffer(k); ++k) {
    auto buffer = ring.buffer(k);
    std::size_t length = 0;
    while (length < buffer.size()) {
      auto got = in.read(buffer.subspan(length));
      if (!got) return ring.fail_read(std::move(got.error()));
      if (*got == 0) break;
      length += *got;
    }
    ring.put(k, length);
    if (length < kCopyChunk) return;
  }
}

void hash_all(Ring& ring, platform::Sha256& sha) {
  platform::name_current_thread("disc copy hash");
  for (std::uint64_t k = 0;; ++k) {
    auto chunk = ring.wait_for_chunk(k);
    if (!chunk) return;
    sha.update(*chunk);
    ring.hashed(k);
  }
}

// Stops the helper threads and waits for them on every way out of the copy.
struct Workers {
  Ring& ring;
  std::thread reader;
  std::thread hasher;
  void join() {
    for (auto* worker : {&reader, &hasher}) {
      if (worker->joinable()) worker->join();
    }
  }
  ~Workers() {
    ring.halt();
    join();
  }
};

std::unexpected<CopyFailure> failure(std::string detail) {
  return std::unexpected(CopyFailure{false, std::move(detail)});
}

// The reader fills the ring from the source on a thread of its own, the hasher
// hashes each chunk on another, and this thread writes it and starts the disk
// on it at once, so that neither the hash nor the copy waits for the disk and
// the flush at the end finds little left to write. Each byte is copied twice in
// memory (into the buffer, into the system's cache of the target), both on the
// writer's side: the hasher, the slowest part on most machines, does nothing
// else.
std::expected<CopyResult, CopyFailure> copy_through_ring(const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         const core::CancelToken& cancel,
                                                         const core::ProgressFn& progress) {
  auto in = platform::InputFile::open(from);
  if (!in) return failure(in.error());
  auto length = in->length();
  if (!length) return failure(length.error());
  auto out = platform::NewFile::create(to);
  if (!out) return failure(out.error());
  CopyResult result{*length};

  Ring ring;
  platform::Sha256 sha;
  Workers workers{ring};
  try {
    workers.reader = std::thread([&] { read_all(*in, ring); });
    workers.hasher = std::thread([&] { hash_all(ring, sha); });
  } catch (const std::system_error& e) {
    return failure(e.what());
  }

  for (std::uint64_t k = 0;; ++k) {
    if (cancel.cancelled()) return std::unexpected(CopyFailure{true, {}});
    auto chunk = ring.wait_for_chunk(k);
    if (!chunk) break;
    if (auto written = out->write(*chunk); !written) return failure(written.error());
    out->start_write_back();
    ring.written(k);
    result.copied_bytes += chunk->size();
    core::report(progress, kCopyingPhase, result.copied_bytes, result.source_bytes);
  }
  workers.join();
  if (auto error = ring.read_error()) return failure(std::move(*error));
  if (auto closed = out->close(); !closed) return failure(closed.error());
  auto digest = sha.finish();
  if (!digest) return failure(digest.error());
  result.sha256 = digest_hex(*digest);
  return result;
}

}  // namespace

std::expected<CopyResult, CopyFailure> copy_and_hash(const std::filesystem::path& from, const std::filesystem::path& to,
                                                     const core::CancelToken& cancel, const core::ProgressFn& progress,
                                                     const FlushFile& flush) {
  auto copied = copy_through_ring(from, to, cancel, progress);
  if (copied && flush) {
    if (auto flushed = flush(to); !flushed) return failure(flushed.error());
  }
  return copied;
}

}  // namespace velorum::disc
