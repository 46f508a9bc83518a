#pragma once
// The identity of the one supported disc, pinned in two documents that are
// built into the launcher, and the digest texts every check compares.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"

namespace velorum::disc {

struct IdentityJson {
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool operator==(const IdentityJson&) const = default;
};

struct SystemJson {
  std::string boot_path;
  std::string serial;
  std::string version;
  std::string video_mode;
  bool operator==(const SystemJson&) const = default;
};

// The eight ELF32 program header fields, in their file order.
struct ProgramHeader {
  std::uint32_t type = 0;
  std::uint32_t file_offset = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t physical_address = 0;
  std::uint32_t file_size = 0;
  std::uint32_t memory_size = 0;
  std::uint32_t flags = 0;
  std::uint32_t alignment = 0;
  bool operator==(const ProgramHeader&) const = default;
};

struct CoreRecord {
  std::uint32_t core_target_address = 0;
  std::uint32_t size_bytes = 0;
  std::uint32_t inflated_payload_offset = 0;
  std::string payload_sha256;
  ProgramHeader reference_program_header;
  bool operator==(const CoreRecord&) const = default;
};

struct NativeJson {
  std::uint64_t native_elf_size = 0;
  std::string native_elf_sha256;
  std::uint32_t entry_address = 0;
  std::vector<CoreRecord> records;
  bool operator==(const NativeJson&) const = default;
};

struct PinnedIdentity {
  IdentityJson disc;
  IdentityJson core;
  IdentityJson elf;
  SystemJson system;
  NativeJson native;
  bool operator==(const PinnedIdentity&) const = default;
};

// Parses the disc document ("usa-v2.00.json") and the native document
// ("usa-v2.00-native.json"); the error names the document that failed.
std::expected<PinnedIdentity, std::string> parse_pinned_identity(std::string_view disc_document,
                                                                 std::string_view native_document);

// The identity from the documents built into this launcher.
std::expected<PinnedIdentity, std::string> load_pinned_identity();

// The two built-in documents, as the build embedded them.
std::string_view embedded_disc_document();
std::string_view embedded_native_document();

// A finished streamed digest as 64 lower-case hex digits.
std::string digest_hex(const platform::Sha256::Digest& digest);

}  // namespace velorum::disc
