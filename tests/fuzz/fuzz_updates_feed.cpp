// The release list and SHA256SUMS come from the release service: any bytes
// may arrive. Accepted lists keep their limits; every digest kept is 64
// lower-case hex digits under a name that the check then finds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updates/feed.h"

using namespace velorum::updates;

namespace {

std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool renderer : {true, false}) {
    auto releases = parse_release_list(text, renderer);
    if (!releases) continue;
    for (const auto& release : *releases) {
      if (characters(release.notes) > kNotesLimit) std::abort();
    }
    if (const Release* best = latest_stable_release(*releases, {1, 2, 1})) {
      if (best->draft || best->prerelease || !best->version) std::abort();
    }
  }

  const auto table = sha256sums_digest(text);
  for (const auto& [name, digest] : table) {
    if (name.empty() || name.front() == ' ' || name.front() == '*') std::abort();
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
    if (!check_sha256sums(name, digest, text)) std::abort();
  }
  return 0;
}
