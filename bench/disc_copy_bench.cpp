// Times the disc setup on a large image and prints the seconds: with "copy",
// the copy-and-hash that the preparation runs, its flush to the disk
// included; with "prepare", the whole preparation (check, copy-and-hash,
// rebuild, receipt and swap); with "hash BYTES", the SHA-256 of that many
// bytes already in memory, through the launcher's own hash, on the calling
// thread: the hash's share of the copy's floor. Used by bench/disc_copy, which
// times the same copy done with cp followed by a flush of the copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "disc/copy.h"
#include "disc/identity.h"
#include "disc/prepare.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;
using namespace velorum;

namespace {

// Hashes `total` bytes from one chunk-sized buffer of varied bytes, a chunk at
// a time as the copy hands them over; the seconds it took.
std::optional<double> time_hash_in_memory(std::uint64_t total) {
  std::vector<std::byte> chunk(disc::kCopyChunk);
  std::uint32_t x = 2463534242u;
  for (auto& b : chunk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::byte>(x);
  }
  platform::Sha256 sha;
  auto start = std::chrono::steady_clock::now();
  for (std::uint64_t done = 0; done < total;) {
    auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - done));
    sha.update(std::span(chunk).first(length));
    done += length;
  }
  if (auto digest = sha.finish(); !digest) {
    fmt::print(stderr, "{}\n", digest.error());
    return std::nullopt;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "hash") {
    auto took = time_hash_in_memory(std::strtoull(argv[2], nullptr, 10));
    if (!took) return 1;
    fmt::print("{:.3f}\n", *took);
    return 0;
  }
  if (argc != 5 || (std::string_view(argv[1]) != "copy" && std::string_view(argv[1]) != "prepare")) {
    fmt::print(stderr, "usage: disc_copy_bench copy|prepare IDENTITY_DIR IMAGE DATA_DIR | hash BYTES\n");
    return 2;
  }
  ++argv;
  fs::path identity_dir = argv[1];
  auto disc_doc = platform::read_file(identity_dir / "usa-v2.00.json");
  auto native_doc = platform::read_file(identity_dir / "usa-v2.00-native.json");
  if (!disc_doc || !native_doc) {
    fmt::print(stderr, "cannot read the identity documents in {}\n", identity_dir.string());
    return 1;
  }
  auto pinned = disc::parse_pinned_identity(*disc_doc, *native_doc);
  if (!pinned) {
    fmt::print(stderr, "{}\n", pinned.error());
    return 1;
  }
  fs::path data = argv[3];
  // The setup's own flush: the copy is timed until it is on the disk, as the
  // player gets it.
  disc::SetupJob job{argv[2],
                     data / "disc",
                     data / "prepared",
                     data / "prepared.tmp",
                     *pinned,
                     "bench",
                     core::CancelToken{},
                     {},
                     platform::flush_file_to_disk};
  auto start = std::chrono::steady_clock::now();
  if (std::string_view(argv[0]) == "copy") {
    fs::create_directories(job.disc_dir);
    auto copied = disc::copy_and_hash(job.image_path, job.disc_dir / "copy.iso.tmp", job.cancel, {}, job.flush_file);
    if (!copied) {
      fmt::print(stderr, "copy failed: {}\n", copied.error().detail);
      return 1;
    }
  } else if (auto receipt = disc::prepare_game_files(job, {}); !receipt) {
    fmt::print(stderr, "{}\n", disc::setup_error_log_text(receipt.error()));
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  fmt::print("{:.3f}\n", took.count());
  return 0;
}
