#include "disc/prepare.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "disc/elf.h"
#include "disc/iso.h"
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

// Deletes a folder of the setup with all its contents, when the delete guard
// lets it go (the folders sit in the data root, beside the player's data).
std::expected<void, std::string> remove_folder(const fs::path& folder) {
  if (auto refusal = core::check_delete_allowed(folder.parent_path(), folder)) return std::unexpected(*refusal);
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec).detail);
  return {};
}

// Removes what a run left half-made, whatever happens.
struct Cleanup {
  fs::path temporary_copy;
  fs::path staging;
  bool armed = true;
  ~Cleanup() {
    if (!armed) return;
    std::error_code ec;
    fs::remove(temporary_copy, ec);
    (void)remove_folder(staging);
  }
};

void remove_stale_old_folders(const fs::path& prepared) {
  std::error_code ec;
  auto prefix = core::path_text(prepared.filename()) + ".old-";
  for (const auto& entry : fs::directory_iterator(prepared.parent_path(), ec)) {
    if (core::path_text(entry.path().filename()).starts_with(prefix)) (void)remove_folder(entry.path());
  }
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

std::expected<void, SetupError> swap_in_prepared(const fs::path& staging, const fs::path& prepared,
                                                 const std::function<std::expected<void, SetupError>()>& after_swap) {
  remove_stale_old_folders(prepared);
  std::error_code ec;
  std::optional<fs::path> older;
  if (fs::exists(prepared, ec)) {
    auto name = prepared.filename();
    name += fmt::format(".old-{}", core::unix_seconds());
    older = prepared.parent_path() / name;
    fs::rename(prepared, *older, ec);
    if (ec) return std::unexpected(setup_error_from_io(ec));
  }
  auto put_back_older = [&] {
    std::error_code ignored;
    if (older) fs::rename(*older, prepared, ignored);
  };
  fs::rename(staging, prepared, ec);
  if (ec) {
    put_back_older();
    return std::unexpected(setup_error_from_io(ec));
  }
  if (after_swap) {
    if (auto done = after_swap(); !done) {
      std::error_code ignored;
      // The new folder goes back under the staging name, where the caller's clean-up finds it.
      fs::rename(prepared, staging, ignored);
      if (ignored) (void)remove_folder(prepared);
      put_back_older();
      return done;
    }
  }
  if (older) (void)remove_folder(*older);
  return {};
}

SetupJob make_setup_job(const core::DataDirs& dirs, fs::path image, PinnedIdentity pinned, core::CancelToken cancel,
                        FreeSpace free_space) {
  return SetupJob{std::move(image),
                  core::setup_disc_folder(dirs),
                  core::setup_prepared_folder(dirs),
                  core::setup_staging_folder(dirs),
                  std::move(pinned),
                  core::version_text(core::kLauncherVersion),
                  std::move(cancel),
                  std::move(free_space)};
}

std::expected<Receipt, SetupError> prepare_game_files(const SetupJob& job, const core::ProgressFn& progress) {
  auto cancelled = [&] { return job.cancel.cancelled(); };

  auto check = check_disc_image(job.image_path, job.pinned);
  if (!check) return std::unexpected(check.error());

  auto final_copy = job.disc_dir / core::path_from_text(check->serial + ".iso");
  auto temporary_copy = job.disc_dir / core::path_from_text(check->serial + ".iso.tmp");
  Cleanup cleanup{temporary_copy, job.staging_dir};

  std::error_code ec;
  fs::create_directories(job.disc_dir, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  fs::remove(temporary_copy, ec);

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

  if (auto removed = remove_folder(job.staging_dir); !removed) return io_failed(removed.error());
  fs::create_directories(job.staging_dir, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  if (auto w = write_synced(job.staging_dir / kPreparedCoreName, *core_bytes); !w) return std::unexpected(w.error());
  if (auto w = write_synced(job.staging_dir / kPreparedElfName, *elf); !w) return std::unexpected(w.error());

  auto copy_size = fs::file_size(temporary_copy, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));
  auto copy_time = fs::last_write_time(temporary_copy, ec);
  if (ec) return std::unexpected(setup_error_from_io(ec));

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

  if (cancelled()) return std::unexpected(SetupError{K::Cancelled});
  auto swapped = swap_in_prepared(job.staging_dir, job.prepared_dir, [&]() -> std::expected<void, SetupError> {
    std::error_code move_error;
    fs::rename(temporary_copy, final_copy, move_error);
    if (move_error) return std::unexpected(setup_error_from_io(move_error));
    return {};
  });
  if (!swapped) return std::unexpected(swapped.error());
  cleanup.armed = false;
  core::report(progress, kPhasePreparing, 2, 2);
  return receipt;
}

}  // namespace velorum::disc
