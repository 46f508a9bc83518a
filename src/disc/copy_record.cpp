/*
 * Keeps a JSON list of file names in the disc folder and takes the file lock that guards setup
 * work. Reading yields an empty list when anything about the record is in doubt. Adding and
 * dropping names both start from that read, change the list in memory and replace the file whole.
 * Neither takes the lock itself, so a caller has to hold it around them, or a change made between
 * the read and the write is lost.
 */
#include "disc/copy_record.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "disc/receipt.h"
#include "platform/file_moves.h"
#include "platform/files.h"

namespace velorum::disc {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> write_copy_record(const fs::path& disc_dir, const std::vector<std::string>& names) {
  const nlohmann::ordered_json doc = {{"schema", 1}, {"copies", names}};
  // By default dump throws on a name that is not valid UTF-8; the replace handler writes U+FFFD
  // for the bad bytes instead.
  return platform::replace_file(disc_dir / kCopyRecordName,
                                doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

std::vector<std::string> read_copy_record(const fs::path& disc_dir) {
  // The extra byte of room lets a record of exactly 65536 bytes through, while a longer one shows
  // as an error or by its size.
  auto text = platform::read_regular_file(disc_dir / kCopyRecordName, kCopyRecordLimit + 1);
  if (!text || text->size() > kCopyRecordLimit) return {};
  // With exceptions off, broken text parses to a discarded value, which is no object and so ends
  // at the next check.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return {};
  const auto copies = doc.find("copies");
  if (copies == doc.end() || !copies->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& name : *copies) {
    // A name that leads out of the folder is none the setup wrote: the whole
    // record is doubtful then.
    if (!name.is_string() || !is_plain_file_name(name.get<std::string>())) return {};
    names.push_back(name.get<std::string>());
  }
  return names;
}

std::expected<void, std::string> record_copies(const fs::path& disc_dir, const std::vector<std::string>& names) {
  auto recorded = read_copy_record(disc_dir);
  const auto before = recorded.size();
  // The search covers names added in this loop too, so a repeat is stored once: [a] with [b, b]
  // becomes [a, b].
  for (const auto& name : names)
    if (std::ranges::find(recorded, name) == recorded.end()) recorded.push_back(name);
  if (recorded.size() == before) return {};
  return write_copy_record(disc_dir, recorded);
}

void forget_removed_copies(const fs::path& disc_dir) {
  auto recorded = read_copy_record(disc_dir);
  const auto removed = std::erase_if(recorded, [&](const std::string& name) {
    // A lookup that fails keeps the name: dropping it could orphan a copy that still exists.
    const auto kind = platform::entry_kind(disc_dir / core::path_from_text(name));
    return kind && *kind == platform::EntryKind::Missing;
  });
  // This also covers a record that read as empty for being damaged, so the removal below does not
  // delete it.
  if (removed == 0) return;
  // A record of nothing goes too: a first setup that failed leaves the disc
  // folder as empty as it found it.
  std::error_code ignored;
  if (recorded.empty())
    fs::remove(disc_dir / kCopyRecordName, ignored);
  else
    (void)write_copy_record(disc_dir, recorded);
}

std::expected<platform::FileLock, std::string> try_setup_lock(const fs::path& lock_file) {
  // With no wait the deadline has come by the first check, so the lock is tried once without
  // sleeping.
  return wait_for_setup_lock(lock_file, core::CancelToken{}, std::chrono::milliseconds(0));
}

std::expected<platform::FileLock, std::string> wait_for_setup_lock(const fs::path& lock_file,
                                                                   const core::CancelToken& cancel,
                                                                   std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The lock is tried before the token and the deadline are looked at, so a free lock is taken
    // even by a cancelled call.
    auto lock = platform::try_lock_file(lock_file);
    if (lock) return std::move(*lock);
    const bool held = lock.error().would_block;
    // Waiting helps only against another holder; other errors return at once.
    if (!held) return std::unexpected(fmt::format("{}: {}", core::path_text(lock_file), lock.error().text));
    if (cancel.cancelled() || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(
          fmt::format("the game files in {} are held by a setup under way", core::path_text(lock_file.parent_path())));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velorum::disc
