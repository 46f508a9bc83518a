#pragma once
// One preparation of game files into a fresh data folder, recording what it reports.
#include <string>
#include <utility>
#include <vector>

#include "core/digest.h"
#include "core/text.h"
#include "disc/prepare.h"
#include "reference_disc.h"

namespace velorum::test {

struct SetupRun {
  TempDir dir;
  disc::SetupJob job;
  // Each report as (phase, fraction done).
  std::vector<std::pair<std::string, double>> progress;
  // Each flushed file with its length at the time of the flush.
  std::vector<std::pair<std::filesystem::path, std::uintmax_t>> flushed;
  std::function<void(const core::Progress&)> on_progress;

  explicit SetupRun(const std::filesystem::path& image = reference_iso()) {
    auto data = dir / "data";
    job = {image,
           data / "disc",
           data / "prepared",
           data / "prepared.tmp",
           reference_identity(),
           "1.2.5",
           core::CancelToken{},
           {},
           [this](const std::filesystem::path& file) -> std::expected<void, std::string> {
             flushed.emplace_back(file, std::filesystem::file_size(file));
             return {};
           }};
  }

  std::expected<disc::Receipt, disc::SetupError> run() {
    progress.clear();
    return disc::prepare_game_files(job, [this](const core::Progress& report) {
      progress.emplace_back(std::string(report.phase), report.fraction());
      if (on_progress) on_progress(report);
    });
  }

  disc::SetupStatus status() const { return disc::read_setup_status(job.prepared_dir, job.disc_dir, job.pinned); }
  std::filesystem::path copy() const { return job.disc_dir / "SCUS-90000.iso"; }
  std::filesystem::path temporary_copy() const { return job.disc_dir / "SCUS-90000.iso.tmp"; }
};

// The names in a folder, in the order listed.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(core::path_text(entry.path().filename()));
  }
  return names;
}

inline std::string digest_of(const std::filesystem::path& file) {
  return core::file_sha256_hex(file).value_or("unreadable");
}

// Names in the data folder that begin with "prepared.old-".
inline int old_prepared_folders(const std::filesystem::path& data) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("prepared.old-")) ++count;
  }
  return count;
}

}  // namespace velorum::test
