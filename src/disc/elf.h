#pragma once
// CORE.KZ7, the packed main program, and the ELF file rebuilt from it with the
// pinned program headers.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "disc/identity.h"

namespace velorum::disc {

struct CoreError {
  enum class Kind { Truncated, TooLarge, Deflate, Layout, Elf, Mismatch, Digest };
  Kind kind = Kind::Mismatch;
  std::string detail;          // which part, or the detail
  std::uint64_t inflated = 0;  // TooLarge: the inflated size read

  std::string text() const;
};

struct CoreSegment {
  ProgramHeader header;  // always the pinned one, never read from CORE.KZ7
  std::string_view payload;
};

inline constexpr std::uint64_t kCoreInflatedLimit = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kElfSizeLimit = 16ull * 1024 * 1024;

std::expected<std::string, CoreError> inflate_core(std::string_view core);
// The segments borrow their bytes from `payload`.
std::expected<std::vector<CoreSegment>, CoreError> split_core_records(std::string_view payload,
                                                                      const NativeJson& native);
std::expected<std::string, CoreError> build_native_elf(const std::vector<CoreSegment>& segments,
                                                       const NativeJson& native);
// All three, then the rebuilt file's digest against the pinned one.
std::expected<std::string, CoreError> unpack_core(std::string_view core, const NativeJson& native);

}  // namespace velorum::disc
