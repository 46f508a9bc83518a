#include "disc/prepare.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/remove_tree.h"
#include "core/text.h"
#include "core/version.h"
#include "disc/copy_record.h"
#include "disc/elf.h"
#include "disc/iso.h"
#include "platform/file_moves.h"
#include "platform/files.h"

namespace velorum::disc {
namespace fs = std::filesystem;
namespace {

using K = SetupError::Kind;

std::unexpected<SetupError> io_failed(std::string detail) {
  return std::unexpected(setup_error(K::IoFailed, std::move(detail)));
}

std::expected<void, SetupError> write_synced(const fs::path& file, std::string_view bytes) {
  if (auto written = platform::replace_file(file, bytes); !written) return io_failed(written.error());
  return {};
}

// Deletes a file or folder of the setup with all its contents, when the delete
// guard lets it go (they sit in the data root, beside the player's data).
std::expected<void, std::string> remove_entry(const fs::path& target) {
  if (auto refusal = core::check_delete_allowed(target.parent_path(), target)) return std::unexpected(*refusal);
  return core::remove_tree(target);
}

std::optional<std::string> named_copy(const fs::path& prepared, const fs::path& disc_dir);

// Removes what a run left half-made, whatever happens. Only this run's own
// files: the temporary copy and the staging folder it made.
struct Cleanup {
  fs::path temporary_copy;
  fs::path staging;
  fs::path prepared;
  fs::path disc_dir;
  std::optional<fs::path> placed_copy;  // the new copy under its final name, not yet named by `prepared`
  bool armed = true;
  ~Cleanup() {
    if (!armed) return;
    (void)remove_entry(temporary_copy);
    (void)remove_entry(staging);
    forget_removed_copies(disc_dir);
    // An exchange cut short half-way (a rename and its undo both failed) can
    // leave `prepared` naming the new copy already; it stays then, as it does
    // whenever `prepared` does not prove another copy the one in use. The
    // record lists it: a later clean-up removes it once one does.
    if (!placed_copy) return;
    const auto in_use = named_copy(prepared, disc_dir);
    if (in_use && *in_use != core::path_text(placed_copy->filename())) {
      (void)remove_entry(*placed_copy);
      forget_removed_copies(disc_dir);
    }
  }
};

// The entries of a folder, none when it cannot be listed; listed whole before
// the caller removes any of them.
std::vector<fs::directory_entry> entries_of(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  return entries;
}

// The folders "prepared.old-{seconds}" beside `prepared`, newest first.
std::vector<fs::path> moved_aside_folders(const fs::path& prepared) {
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  const auto prefix = core::path_text(prepared.filename()) + ".old-";
  std::error_code ec;
  for (const auto& entry : entries_of(prepared.parent_path())) {
    auto name = core::path_text(entry.path().filename());
    if (!name.starts_with(prefix) || !entry.is_directory(ec)) continue;
    std::uint64_t seconds = 0;
    auto digits = std::string_view(name).substr(prefix.size());
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error == std::errc() && end == digits.data() + digits.size()) found.emplace_back(seconds, entry.path());
  }
  std::ranges::sort(found, std::greater<>());
  std::vector<fs::path> folders;
  folders.reserve(found.size());
  for (auto& [seconds, folder] : found) folders.push_back(std::move(folder));
  return folders;
}

// Whether a name in the disc folder is one that the setup gives a copy of
// the disc with this serial: "{serial}.iso", "{serial}-{digits}.iso", or the
// temporary "{serial}.iso.tmp" and "{serial}-{digits}.iso.tmp".
bool is_copy_name(std::string_view name, std::string_view serial) {
  if (!name.starts_with(serial)) return false;
  name.remove_prefix(serial.size());
  if (name.ends_with(".tmp")) name.remove_suffix(4);
  if (name == ".iso") return true;
  if (!name.starts_with('-') || !name.ends_with(".iso")) return false;
  auto digits = name.substr(1, name.size() - 5);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_file(const fs::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::File;
}

bool is_missing(const fs::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::Missing;
}

// The copy of the disc that the prepared folder's receipt names, when the
// receipt can be read, names one, and that copy is there: only then is it
// known which copy the game files use. None for a missing prepared folder, a
// damaged receipt, a receipt without an image part and a named copy that is
// gone (a start-up move or a setup may still be on its way).
std::optional<std::string> named_copy(const fs::path& prepared, const fs::path& disc_dir) {
  auto receipt = read_receipt(prepared);
  if (!receipt || !receipt->image || receipt->schema_version < 2) return std::nullopt;
  if (!is_file(disc_dir / core::path_from_text(receipt->image->file))) return std::nullopt;
  return receipt->image->file;
}

// What interrupted or replaced setups left beside the one in use: moved-aside
// prepared folders (once any missing `prepared` is back) and the copies of the
// disc that the setup made and the prepared folder does not name. Failures
// leave things in place.
void remove_leftovers(const SetupJob& job, std::string_view serial) {
  (void)restore_prepared_folder(job.prepared_dir);
  std::error_code ec;
  if (fs::exists(job.prepared_dir, ec)) {
    for (const auto& folder : moved_aside_folders(job.prepared_dir)) (void)remove_entry(folder);
  }
  for (const auto& copy : spare_disc_copies(job.disc_dir, job.prepared_dir, serial)) {
    const auto shown = core::path_text(copy);
    auto removed = remove_entry(copy);
    if (job.note)
      job.note(removed ? fmt::format("setup: leftover {} removed", shown)
                       : fmt::format("setup: leftover {} not removed: {}", shown, removed.error()));
  }
  forget_removed_copies(job.disc_dir);
}

// The first of the names that nothing in the disc folder holds, or that the
// setup's record lists but the prepared folder does not use (such a leftover
// is removed first). A file the player put there is never written over.
std::expected<std::string, SetupError> free_copy_name(const SetupJob& job, const std::vector<std::string>& names) {
  const auto recorded = read_copy_record(job.disc_dir);
  const auto in_use = named_copy(job.prepared_dir, job.disc_dir);
  for (const auto& name : names) {
    const fs::path path = job.disc_dir / core::path_from_text(name);
    if (is_missing(path)) return name;
    if (name == in_use || std::ranges::find(recorded, name) == recorded.end() || !is_file(path)) continue;
    if (auto removed = remove_entry(path); removed && is_missing(path)) return name;
  }
  return io_failed(fmt::format("no free name for a copy of the disc in {}", core::path_text(job.disc_dir)));
}

// The names a copy may take: "{serial}{ending}", then "{serial}-{n}{ending}"
// from n = `first` on.
std::vector<std::string> copy_names(std::string_view serial, std::string_view ending, std::uint64_t first) {
  std::vector<std::string> names{fmt::format("{}{}", serial, ending)};
  for (std::uint64_t n = first; n < first + 100; ++n) names.push_back(fmt::format("{}-{}{}", serial, n, ending));
  return names;
}

// The volume is closed again on return, so the copy can be moved afterwards.
std::expected<std::string, SetupError> read_core_from_copy(const fs::path& copy) {
  auto volume = read_iso_volume(copy);
  if (!volume) return io_failed(volume.error().text());
  auto entry = find_root_entry(*volume, "CORE.KZ7;1");
  if (!entry) return std::unexpected(setup_error(K::PrepareFailed, entry.error().text()));
  auto bytes = read_entry(*volume, *entry, kCoreReadLimit);
  if (!bytes) return std::unexpected(setup_error(K::PrepareFailed, bytes.error().text()));
  return std::move(*bytes);
}

}  // namespace

std::vector<fs::path> spare_disc_copies(const fs::path& disc_dir, const fs::path& prepared, std::string_view serial) {
  std::vector<fs::path> spare;
  const auto in_use = named_copy(prepared, disc_dir);
  if (!in_use) return spare;
  for (const auto& name : read_copy_record(disc_dir)) {
    const fs::path path = disc_dir / core::path_from_text(name);
    if (name != *in_use && is_copy_name(name, serial) && is_file(path)) spare.push_back(path);
  }
  return spare;
}

std::optional<std::string> restore_prepared_folder(const fs::path& prepared) {
  std::error_code ec;
  if (fs::symlink_status(prepared, ec).type() != fs::file_type::not_found) return std::nullopt;
  auto aside = moved_aside_folders(prepared);
  if (aside.empty()) return std::nullopt;
  fs::rename(aside.front(), prepared, ec);
  if (ec) {
    return fmt::format("setup: the prepared game files in {} could not be put back: {}", core::path_text(aside.front()),
                       setup_error_from_io(ec).detail);
  }
  (void)platform::flush_folder(prepared.parent_path());
  return fmt::format("setup: the prepared game files were put back from {}", core::path_text(aside.front()));
}

std::expected<void, SetupError> swap_in_prepared(const fs::path& staging, const fs::path& prepared,
                                                 const ExchangeFolders& exchange) {
  std::error_code ec;
  if (fs::symlink_status(prepared, ec).type() == fs::file_type::not_found) {
    fs::rename(staging, prepared, ec);
    if (ec) return std::unexpected(setup_error_from_io(ec));
  } else {
    // Where the system cannot exchange two folders in one step, the former one
    // passes through this name, from which a later start puts it back.
    auto aside = prepared;
    aside += fmt::format(".old-{}", core::unix_seconds());
    if (auto swapped = exchange(staging, prepared, aside); !swapped) return io_failed(swapped.error());
  }
  (void)platform::flush_folder(prepared.parent_path());
  return {};
}

SetupJob make_setup_job(const core::DataDirs& dirs, fs::path image, PinnedIdentity pinned, core::CancelToken cancel,
                        FreeSpace free_space) {
  SetupJob job{std::move(image),
               core::setup_disc_folder(dirs),
               core::setup_prepared_folder(dirs),
               core::setup_staging_folder(dirs),
               std::move(pinned),
               core::version_text(core::kLauncherVersion),
               std::move(cancel),
               std::move(free_space)};
  job.lock_file = core::setup_lock_path(dirs);
  return job;
}

std::expected<Receipt, SetupError> prepare_game_files(const SetupJob& job, const core::ProgressFn& progress) {
  auto cancelled = [&] { return job.cancel.cancelled(); };

  auto check = check_setup_image(job.image_path, job.disc_dir, job.pinned);
  if (!check) return std::unexpected(check.error());

  std::error_code ec;
  fs::create_directories(job.disc_dir, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  // Held to the end, the clean-up of a failed run included (it is made after
  // the lock, so it runs first): no clean-up of another launcher on this data
  // folder sees the copies of a run half-way.
  std::optional<platform::FileLock> lock;
  if (!job.lock_file.empty()) {
    auto held = wait_for_setup_lock(job.lock_file, job.cancel);
    if (!held) return cancelled() ? std::unexpected(SetupError{K::Cancelled}) : io_failed(held.error());
    lock = std::move(*held);
  }
  // Copies left by killed runs go first, before the free space is measured.
  remove_leftovers(job, check->serial);
  auto temporary_name = free_copy_name(job, copy_names(check->serial, ".iso.tmp", 2));
  if (!temporary_name) return std::unexpected(temporary_name.error());
  if (auto recorded = record_copies(job.disc_dir, {*temporary_name}); !recorded) return io_failed(recorded.error());
  auto temporary_copy = job.disc_dir / core::path_from_text(*temporary_name);
  Cleanup cleanup{temporary_copy, job.staging_dir, job.prepared_dir, job.disc_dir};

  if (job.free_space) {
    if (auto free = job.free_space(job.disc_dir)) {
      std::uint64_t needed = check->size_bytes + kFreeSpaceMargin;
      if (*free < needed) {
        SetupError e{K::NoSpace};
        e.needed = needed;
        e.free = *free;
        return std::unexpected(e);
      }
    }
  }

  core::report(progress, kPhaseCopying, 0, check->size_bytes);
  auto copied = copy_and_hash(job.image_path, temporary_copy, job.cancel, progress, job.flush_file);
  if (!copied) {
    if (copied.error().cancelled) return std::unexpected(SetupError{K::Cancelled});
    return io_failed(copied.error().detail);
  }

  core::report(progress, kPhaseChecking, 0, 1);
  bool qualified = copied->sha256 == job.pinned.disc.sha256 && copied->copied_bytes == job.pinned.disc.size_bytes;
  if (!qualified && check->pinned_version) return std::unexpected(SetupError{K::NotKnownGood});
  if (copied->copied_bytes != check->size_bytes) return std::unexpected(SetupError{K::Incomplete});
  core::report(progress, kPhaseChecking, 1, 1);
  if (cancelled()) return std::unexpected(SetupError{K::Cancelled});

  core::report(progress, kPhasePreparing, 0, 2);
  auto core_bytes = read_core_from_copy(temporary_copy);
  if (!core_bytes) return std::unexpected(core_bytes.error());
  auto core_digest = core::sha256_hex(*core_bytes);
  if (!core_digest) return io_failed(core_digest.error());
  ReceiptIdentity core_id{core_bytes->size(), *core_digest};
  if (core_id.size_bytes != job.pinned.core.size_bytes || core_id.sha256 != job.pinned.core.sha256) {
    return std::unexpected(setup_error(K::PrepareFailed, "CORE.KZ7 differs from the pinned identity"));
  }
  auto elf = unpack_core(*core_bytes, job.pinned.native);
  if (!elf) return std::unexpected(setup_error_from_core(elf.error()));
  auto elf_digest = core::sha256_hex(*elf);
  if (!elf_digest) return io_failed(elf_digest.error());
  ReceiptIdentity elf_id{elf->size(), *elf_digest};
  if (elf_id.size_bytes != job.pinned.elf.size_bytes || elf_id.sha256 != job.pinned.elf.sha256) {
    return std::unexpected(setup_error(K::PrepareFailed, "rebuilt ELF differs from the pinned identity"));
  }
  core::report(progress, kPhasePreparing, 1, 2);

  if (auto removed = remove_entry(job.staging_dir); !removed) return io_failed(removed.error());
  fs::create_directories(job.staging_dir, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  if (auto w = write_synced(job.staging_dir / kPreparedCoreName, *core_bytes); !w) return std::unexpected(w.error());
  if (auto w = write_synced(job.staging_dir / kPreparedElfName, *elf); !w) return std::unexpected(w.error());

  auto copy_size = fs::file_size(temporary_copy, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  auto copy_time = fs::last_write_time(temporary_copy, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));

  // The copy in use goes into the record with the new one (its receipt proves
  // it the setup's, also where an older setup made no record), so that it is
  // removed once the new prepared folder is in place.
  auto final_name = free_copy_name(job, copy_names(check->serial, ".iso", core::unix_seconds()));
  if (!final_name) return std::unexpected(final_name.error());
  std::vector<std::string> made{*final_name};
  if (auto in_use = named_copy(job.prepared_dir, job.disc_dir)) made.push_back(*in_use);
  if (auto recorded = record_copies(job.disc_dir, made); !recorded) return io_failed(recorded.error());
  auto final_copy = job.disc_dir / core::path_from_text(*final_name);
  Receipt receipt;
  receipt.launcher_version = job.launcher_version;
  receipt.disc = {core::path_text(job.image_path), copied->copied_bytes, copied->sha256, check->serial, check->version,
                  check->volume_identifier};
  receipt.image =
      ImageReceipt{core::path_text(final_copy.filename()), copy_size, unix_nanos_of(copy_time), copied->sha256};
  receipt.qualified_dump = qualified;
  receipt.core = core_id;
  receipt.elf = elf_id;
  receipt.prepared_unix_seconds = core::unix_seconds();
  auto json = receipt_json(receipt);
  if (!json) return std::unexpected(setup_error_from_json(json.error()));
  if (auto w = write_synced(job.staging_dir / kReceiptName, *json); !w) return std::unexpected(w.error());

  (void)platform::flush_folder(job.staging_dir);

  // The commit. The new copy takes its own name first: the prepared folder in
  // use still names its own copy. Then one exchange makes the new prepared
  // folder, and with it the new copy, the setup in use. A kill at any point
  // leaves the old setup or the new one working, and leftovers that the next
  // run removes.
  if (cancelled()) return std::unexpected(SetupError{K::Cancelled});
  fs::rename(temporary_copy, final_copy, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  cleanup.placed_copy = final_copy;
  (void)platform::flush_folder(job.disc_dir);
  if (auto swapped = swap_in_prepared(job.staging_dir, job.prepared_dir, job.exchange); !swapped)
    return std::unexpected(swapped.error());
  cleanup.armed = false;
  // The former prepared folder now stands under the staging name.
  (void)remove_entry(job.staging_dir);
  remove_leftovers(job, check->serial);
  core::report(progress, kPhasePreparing, 2, 2);
  return receipt;
}

}  // namespace velorum::disc
