// Times one renderer install from a release service and prints the seconds:
// the release list, SHA256SUMS, the package download, its digest check, the
// unpack into a staging folder and the switch. Used by bench/renderer_install,
// which times curl and unzip of the same package against the same service.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "updates/install.h"

namespace fs = std::filesystem;
using namespace velorum;

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: renderer_install_bench API_BASE DATA_DIR\n");
    return 2;
  }
  const fs::path data = argv[2];
  fs::create_directories(data / "launcher");
  core::DataDirs dirs{data / "data"};
  const updates::ReleaseFeed feed{std::string(updates::kRendererRepository), updates::kFeedTimeout, argv[1]};
  const auto start = std::chrono::steady_clock::now();
  auto installed = updates::install_renderer_from(updates::release_source(feed), dirs, data / "launcher", {});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!installed) {
    fmt::print(stderr, "{}\n", installed.error());
    return 1;
  }
  fmt::print("{:.3f}\n", took.count());
  return 0;
}
