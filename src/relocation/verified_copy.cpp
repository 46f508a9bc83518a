/*
 * Copies trees with a read-back check, and walks, hashes, sizes and clears them. list_entries does
 * the walking that copying, hashing, sizing and the last check of a removal build on.
 * copy_verified reads and hashes each source file on the calling thread, closes the copy, then
 * passes its path, size and digest to CopyChecker, whose worker reads it back meanwhile. The
 * checker's verdict is collected before the flush, so a summary is returned only when every copy
 * matched. That summary is what remove_copied_files later needs: it compares recorded sizes and
 * times and hashes nothing again.
 */
#include "relocation/verified_copy.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/digest.h"
#include "platform/sha256.h"

namespace velorum::relocation {
namespace {

using platform::EntryKind;

// 1 MiB (1,048,576 bytes): the size of each read buffer, and also the file size from which
// copy_verified starts the write-back early.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

std::expected<std::string, std::string> hex_of(platform::Sha256& hash) {
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  return core::hex_text(*digest);
}

// The size is summed from the bytes read, not asked of the file system, so size and digest
// describe the same bytes. The caller lends the buffer so that a loop over many files allocates
// once; it must not be empty, because a read of 0 bytes is taken as the end of the file.
std::expected<FileHash, std::string> hash_with(const fs::path& file, std::span<std::byte> buffer) {
  auto opened = platform::InputFile::open(file);
  if (!opened) return std::unexpected(opened.error());
  platform::Sha256 hash;
  FileHash result;
  for (;;) {
    auto got = opened->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    hash.update(buffer.first(*got));
    result.size += *got;
  }
  auto digest = hex_of(hash);
  if (!digest) return std::unexpected(digest.error());
  result.sha256 = std::move(*digest);
  return result;
}

std::string skipped_note(const ListedEntry& entry) {
  if (entry.kind == EntryKind::Link)
    return fmt::format("{} is a link; it was not followed or copied", display(entry.path));
  return fmt::format("{} is not a plain file; it was not copied", display(entry.path));
}

// Removes every folder under and including `folder` that ends up empty,
// deepest first; links are left alone.
void prune_empty_folders(const fs::path& folder) {
  // A folder that cannot be listed is not entered, but its removal is still tried below and
  // succeeds only if it is empty.
  if (auto entries = platform::list_folder(folder)) {
    for (const auto& entry : *entries)
      if (entry.kind == EntryKind::Folder) prune_empty_folders(entry.path);
  }
  std::error_code ec;
  fs::remove(folder, ec);  // fails, harmlessly, while anything is left in it
}

// Reads each copy back and compares it with its source's size and digest on
// a thread of its own, while the next files are copied; the first mismatch
// or failure is kept. Where no thread can be started, each copy is checked
// at once.
class CopyChecker {
 public:
  CopyChecker() {
    try {
      // Started in the body, when every member exists, because run() uses the mutex and the queue
      // at once. If the start throws, worker_ stays unjoinable, and check() and finish() go by
      // that.
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  CopyChecker(const CopyChecker&) = delete;
  CopyChecker& operator=(const CopyChecker&) = delete;
  // Destroying a joinable std::thread ends the process, so an early return from copy_verified has
  // to join here. It waits until the queue is drained.
  ~CopyChecker() { (void)finish(); }

  void check(fs::path target, std::uint64_t size, std::string digest) {
    // Also decides who owns buffer_: with a worker only that thread calls verify, without one only
    // the caller does, so the buffer needs no lock.
    if (!worker_.joinable()) {
      note(verify({std::move(target), size, std::move(digest)}));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(target), size, std::move(digest)});
    }
    changed_.notify_all();
  }

  // The first failure so far, if any.
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Waits for every check; the first failure, if any.
  std::optional<std::string> finish() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex: otherwise the worker could find it false, miss the notify that
      // follows and sleep on, and the join would never return.
      done_ = true;
    }
    changed_.notify_all();
    // The test lets finish() run twice, as it does when copy_verified calls it and the destructor
    // follows.
    if (worker_.joinable()) worker_.join();
    return failure();
  }

 private:
  struct Copy {
    fs::path target;
    std::uint64_t size;
    std::string digest;
  };

  std::optional<std::string> verify(const Copy& copy) {
    auto check = hash_with(copy.target, std::span(buffer_.get(), kBufferSize));
    if (!check) return fmt::format("{}: {}", display(copy.target), check.error());
    if (check->size != copy.size || check->sha256 != copy.digest)
      return fmt::format("{} does not match its source after the copy (size or sha256)", display(copy.target));
    return std::nullopt;
  }

  void note(std::optional<std::string> failed) {
    if (!failed) return;
    std::lock_guard lock(mutex_);
    // Later failures are dropped, so the text reported belongs to the first copy that went wrong.
    if (!failure_) failure_ = std::move(failed);
  }

  void run() {
    for (;;) {
      Copy copy;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
        // An empty queue after the wait means done_ is set. With three copies still queued when
        // finish() is called, all three are taken off before the thread ends.
        if (queue_.empty()) return;
        copy = std::move(queue_.front());
        queue_.pop_front();
        // After a failure the remaining copies are taken off unread, since the whole copy has
        // failed anyway and finish() should not wait for them.
        if (failure_) continue;
      }
      note(verify(copy));
    }
  }

  std::unique_ptr<std::byte[]> buffer_ = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Copy> queue_;
  std::optional<std::string> failure_;
  bool done_ = false;
  std::thread worker_;
};

}  // namespace

std::expected<std::vector<ListedEntry>, std::string> list_entries(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == EntryKind::Missing) return std::vector<ListedEntry>{};
  // A link given as the root ends here as well, so nothing behind it is read.
  if (*kind != EntryKind::Folder) return std::vector<ListedEntry>{{path, *kind}};
  std::vector<ListedEntry> found;
  std::vector<fs::path> folders{path};
  while (!folders.empty()) {
    // Moved out before the pop, because the push_back below may reallocate the stack.
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    auto entries = platform::list_folder(folder);
    if (!entries) return std::unexpected(entries.error());
    for (auto& entry : *entries) {
      if (entry.kind == EntryKind::Folder)
        folders.push_back(std::move(entry.path));
      else
        found.push_back({std::move(entry.path), entry.kind});
    }
  }
  // The stack visits folders in no useful order, so the sort makes results repeatable. Paths
  // compare by component: "a/b" comes before "a.txt", although as plain text it would come after.
  std::sort(found.begin(), found.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.path < b.path; });
  return found;
}

// Links and other entries that are not plain files are in the result too, without their kind; use
// list_entries where the difference matters.
std::expected<std::vector<fs::path>, std::string> list_files(const fs::path& path) {
  auto entries = list_entries(path);
  if (!entries) return std::unexpected(entries.error());
  std::vector<fs::path> files;
  files.reserve(entries->size());
  for (auto& entry : *entries) files.push_back(std::move(entry.path));
  return files;
}

std::expected<FileHash, std::string> hash_file(const fs::path& file) {
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  return hash_with(file, std::span(buffer.get(), kBufferSize));
}

std::expected<CopySummary, std::string> copy_verified(const fs::path& source, const fs::path& destination,
                                                      const SourceOpener& open_source, const core::ProgressFn& progress,
                                                      std::vector<fs::path>* flush_later) {
  auto listed = list_entries(source);
  if (!listed) return std::unexpected(fmt::format("{}: {}", display(source), listed.error()));
  auto kind = platform::entry_kind(source);
  // A missing source counts as single too, but its list is empty, so the call succeeds with an
  // empty summary.
  const bool single = kind && *kind != EntryKind::Folder;

  std::vector<std::byte> buffer(kBufferSize);
  CopyChecker checker;
  CopySummary summary;
  std::vector<fs::path> written_files;
  for (const auto& entry : *listed) {
    if (entry.kind != EntryKind::File) {
      summary.skipped.push_back(skipped_note(entry));
      continue;
    }
    const fs::path& file = entry.path;
    // For source "S" and file "S/Save 1/x" this is "Save 1/x". A single file keeps an empty path,
    // which remove_copied_files tests for; joining an empty path to the destination would add a
    // trailing separator, hence the separate case for the target.
    const fs::path relative = single ? fs::path() : file.lexically_relative(source);
    const fs::path target = single ? destination : destination / relative;

    if (target.has_parent_path()) {
      // Folders are made only on the way to a plain file, so an empty source folder gets no
      // counterpart.
      if (auto made = make_folders(target.parent_path()); !made)
        return std::unexpected(fmt::format("{}: {}", display(target.parent_path()), made.error()));
    }
    auto reader = open_source(file);
    if (!reader) return std::unexpected(fmt::format("read {}: {}", display(file), reader.error()));
    auto written = platform::NewFile::create(target);
    if (!written) return std::unexpected(fmt::format("{}: {}", display(target), written.error()));

    platform::Sha256 hash;
    std::uint64_t count = 0;
    for (;;) {
      auto got = (*reader)->read(buffer);
      if (!got) return std::unexpected(fmt::format("read {}: {}", display(file), got.error()));
      if (*got == 0) break;
      const auto chunk = std::span<const std::byte>(buffer).first(*got);
      // Hashes the very bytes that are written next, so the read-back is compared with what was
      // read and the source is not read twice.
      hash.update(chunk);
      if (auto ok = written->write(chunk); !ok)
        return std::unexpected(fmt::format("write {}: {}", display(target), ok.error()));
      count += *got;
      // summary.bytes holds only finished files until the end of this pass, so adding count does
      // not count the current file twice.
      core::report(progress, "copying", summary.bytes + count, 0);
    }
    reader->reset();
    // The disk writes a large file while the next ones are copied; one flush
    // of them all at the end makes the copy durable. Small files are left to
    // that flush, which writes them together.
    if (count >= kBufferSize) written->start_write_back();
    auto hashed = hex_of(hash);
    if (!hashed) return std::unexpected(fmt::format("{}: {}", display(file), hashed.error()));
    const std::string digest = std::move(*hashed);
    // The source's time goes onto the copy through the handle that wrote it,
    // so nothing can write the copy between the two.
    auto modified = platform::modified_time(file);
    // An unreadable source time does not stop the copy; it is recorded as absent, and a later
    // removal then compares the size alone. Failing to set a known time is an error.
    if (modified) {
      if (auto ok = written->set_modified_time(*modified); !ok)
        return std::unexpected(fmt::format("{}: modified time not kept: {}", display(target), ok.error()));
    }
    // Closed before the check is queued, because the checker opens the target by its path,
    // possibly at once.
    if (auto ok = written->close(); !ok)
      return std::unexpected(fmt::format("write {}: {}", display(target), ok.error()));

    // Stops the copy soon after a mismatch instead of at the end. The failure may concern an
    // earlier file than the one just written.
    if (auto failed = checker.failure()) return std::unexpected(*failed);
    checker.check(target, count, digest);

    summary.files += 1;
    summary.bytes += count;
    summary.digests[relative] = digest;
    summary.copied.push_back({relative, count, modified ? std::optional(*modified) : std::nullopt});
    written_files.push_back(target);
  }
  if (auto failed = checker.finish()) return std::unexpected(*failed);
  if (flush_later) {
    // Reached only after every check passed, so a failed call adds nothing to the caller's list.
    flush_later->insert(flush_later->end(), written_files.begin(), written_files.end());
  } else if (auto flushed = platform::flush_files_to_disk(written_files); !flushed) {
    return std::unexpected(fmt::format("write {}", flushed.error()));
  }
  return summary;
}

bool has_files(const fs::path& path) {
  auto entries = list_entries(path);
  if (entries) return !entries->empty();
  auto kind = platform::entry_kind(path);
  // A kind that cannot be read counts as files being there, so doubt never reads as empty.
  return !kind || *kind != EntryKind::Missing;
}

std::expected<void, std::string> remove_empty_tree(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind || *kind == EntryKind::Missing) return {};
  if (*kind == EntryKind::Link) return std::unexpected(fmt::format("{} is a link", display(path)));
  if (*kind != EntryKind::Folder) return std::unexpected(fmt::format("{} is a file", display(path)));
  auto entries = platform::list_folder(path);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (entry.kind != EntryKind::Folder) return std::unexpected(fmt::format("{} is not empty", display(path)));
    // Subfolders go as the walk proceeds, so an error does not mean an untouched tree: if empty
    // "A" is listed before "B", which holds a file, "A" is already gone when "B" is refused.
    if (auto removed = remove_empty_tree(entry.path); !removed) return removed;
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(io_text(ec));
  return {};
}

std::uint64_t tree_size(const fs::path& path) {
  // A result of 0 can therefore mean an unlistable path as well as an empty one.
  auto entries = list_entries(path);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    if (entry.kind != EntryKind::File) continue;
    std::error_code ec;
    const auto size = fs::file_size(entry.path, ec);
    if (!ec) total += size;
  }
  return total;
}

std::expected<TreeHash, std::string> hash_tree(const fs::path& path) {
  auto entries = list_entries(path);
  if (!entries) return std::unexpected(entries.error());
  auto kind = platform::entry_kind(path);
  // A single file is stored under an empty path, so two files with different names but the same
  // content give equal results.
  const bool single = kind && *kind != EntryKind::Folder;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  TreeHash tree;
  for (const auto& entry : *entries) {
    const fs::path relative = single ? fs::path() : entry.path.lexically_relative(path);
    if (entry.kind != EntryKind::File) {
      // Never equal to a plain file's record: a digest is 64 hex digits.
      tree[relative] = FileHash{0, entry.kind == EntryKind::Link ? "link" : "other"};
      continue;
    }
    auto hashed = hash_with(entry.path, std::span(buffer.get(), kBufferSize));
    if (!hashed) return std::unexpected(hashed.error());
    tree[relative] = std::move(*hashed);
  }
  return tree;
}

RemovalResult remove_copied_files(const fs::path& source, const CopySummary& summary) {
  RemovalResult result;
  for (const auto& copied : summary.copied) {
    const fs::path file = copied.relative.empty() ? source : source / copied.relative;
    auto kind = platform::entry_kind(file);
    // A file that has gone needs no removal, and one replaced by a link or folder is not the file
    // that was copied.
    if (!kind || *kind != EntryKind::File) continue;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    auto modified = platform::modified_time(file);
    // Copied at 100 bytes and now 120, a file stays. It also stays when its size cannot be read,
    // or when a time was recorded but can no longer be read.
    const bool unchanged =
        !ec && size == copied.size && (!copied.modified || (modified && *modified == *copied.modified));
    if (!unchanged) {
      result.kept.push_back(fmt::format("{} changed after it was copied", display(file)));
      continue;
    }
    fs::remove(file, ec);
    if (ec) result.kept.push_back(fmt::format("{}: {}", display(file), io_text(ec)));
  }
  auto kind = platform::entry_kind(source);
  // The kind is tested first because pruning ends by removing the path itself, which would delete
  // a link standing in the source's place.
  if (kind && *kind == EntryKind::Folder) prune_empty_folders(source);
  // Looks for leftovers only when nothing more specific was noted, and names just the first in
  // sorted order: with "a" and "b" left, the note is about "a".
  if (result.kept.empty()) {
    if (auto left = list_entries(source); left && !left->empty())
      result.kept.push_back(fmt::format("{} was not copied", display(left->front().path)));
  }
  return result;
}

}  // namespace velorum::relocation
