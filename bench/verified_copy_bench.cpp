// Times the data moves' verified copy of a folder tree (each file hashed while
// it is copied, flushed, given its time, read back and compared) and prints
// the seconds. Used by bench/verified_copy, which times "cp -a" of the same
// tree followed by sha256sum of both sides.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "relocation/verified_copy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: verified_copy_bench SOURCE DESTINATION\n");
    return 2;
  }
  using namespace velorum::relocation;
  const auto start = std::chrono::steady_clock::now();
  auto copied = copy_verified(argv[1], argv[2], open_for_reading, {});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!copied) {
    fmt::print(stderr, "copy failed: {}\n", copied.error());
    return 1;
  }
  fmt::print(stderr, "{} files, {} bytes\n", copied->files, copied->bytes);
  fmt::print("{:.3f}\n", took.count());
  return 0;
}
