#pragma once
// The generated reference disc, its identity documents and its variants.
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "disc/identity.h"
#include "support/built_paths.h"
#include "support/temp_dir.h"

namespace velorum::test {

inline std::filesystem::path reference_dir() { return VELORUM_REFERENCE_DISC_DIR; }
inline std::filesystem::path reference_iso() { return reference_dir() / "reference.iso"; }
inline std::filesystem::path variant_iso(std::string_view name) {
  return reference_dir() / "variants" / (std::string(name) + ".iso");
}
inline std::filesystem::path core_variant(std::string_view name) {
  return reference_dir() / "core" / (std::string(name) + ".kz7");
}

inline std::string reference_disc_document() { return read_text(reference_dir() / "usa-v2.00.json"); }
inline std::string reference_native_document() { return read_text(reference_dir() / "usa-v2.00-native.json"); }

// A variant's name as a test case name.
inline std::string case_name(std::string_view variant) {
  std::string name(variant);
  for (auto& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The identity of the generated disc, whatever documents this build carries.
inline disc::PinnedIdentity reference_identity() {
  auto pinned = disc::parse_pinned_identity(reference_disc_document(), reference_native_document());
  EXPECT_TRUE(pinned.has_value()) << pinned.error();
  return pinned.value_or(disc::PinnedIdentity{});
}

}  // namespace velorum::test
