/*
 * Rebuilds an ELF file from a packed program: the raw deflate stream is inflated, its payload is
 * cut into records that must match the pinned ones, and these are placed in a zero-filled file
 * under the pinned program headers. The segments are views into the inflated payload, so that
 * string has to stay alive and unchanged until the file is built. The first failed check ends the
 * work with a CoreError, and the digest of the whole result is compared last.
 */
#include "disc/elf.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>
#include <zlib.h>

#include "core/digest.h"
#include "disc/bytes.h"

namespace velorum::disc {
namespace {

// Six bytes precede the deflate stream; of these the code reads the last four, the inflated size
// in little-endian order.
constexpr std::size_t kCoreHeader = 6;
constexpr std::uint64_t kElfHeader = 52;
constexpr std::uint64_t kProgramHeaderSize = 32;
constexpr std::uint32_t kMipsFlags = 0x20924001;  // noreorder, EABI64, R5900, MIPS III
constexpr std::size_t kMaxRecords = 16;

CoreError err(CoreError::Kind kind, std::string detail = {}) { return CoreError{kind, std::move(detail)}; }

}  // namespace

std::string CoreError::text() const {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a Kind is added.
  switch (kind) {
    case Kind::Truncated:
      return fmt::format("CORE is truncated ({})", detail);
    case Kind::TooLarge:
      return fmt::format("CORE inflates to {} bytes, above the limit", inflated);
    case Kind::Deflate:
      return fmt::format("CORE deflate stream is invalid: {}", detail);
    case Kind::Layout:
      return fmt::format("CORE differs from the pinned layout: {}", detail);
    case Kind::Elf:
      return fmt::format("ELF layout is invalid: {}", detail);
    case Kind::Digest:
      return fmt::format("CORE could not be checked: {}", detail);
    case Kind::Mismatch:
      break;
  }
  return "rebuilt ELF differs from the pinned ELF";
}

std::expected<std::string, CoreError> inflate_core(std::string_view core) {
  if (core.size() < kCoreHeader) return std::unexpected(err(CoreError::Kind::Truncated, "header"));
  std::uint64_t declared = le32(core, 2);
  // Checked before the allocation below, since the 32-bit field could otherwise ask for almost 4
  // GiB.
  if (declared > kCoreInflatedLimit) return std::unexpected(CoreError{CoreError::Kind::TooLarge, {}, declared});

  // One byte of room beyond the declared size tells "exactly N" from "more than N".
  std::string out(declared + 1, '\0');
  z_stream zs{};
  // Negative window bits select raw deflate, with no zlib header and no checksum. Damage that
  // still decodes to the right length is therefore left to the digest checks of the later steps.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::unexpected(err(CoreError::Kind::Deflate, "decoder failed"));
  auto input = core.substr(kCoreHeader);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // Input and output are both complete, so one call has to reach the end of the stream. With 100
  // bytes declared there is room for 101: a stream of 100 ends well, one of 101 ends but fails the
  // size check, and a longer one fills the buffer without ending.
  int rc = inflate(&zs, Z_FINISH);
  // The results are taken out before inflateEnd releases the decoder; zlib may leave msg null,
  // hence the fallback text.
  std::string message = zs.msg ? zs.msg : "corrupt data";
  auto produced = zs.total_out;
  auto left_over = zs.avail_in;
  inflateEnd(&zs);

  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
    return std::unexpected(err(CoreError::Kind::Deflate, message));
  }
  // Both input that stops early and output that outgrows the buffer end up here.
  if (rc != Z_STREAM_END) {
    return std::unexpected(err(CoreError::Kind::Deflate, "stream does not end at the inflated size"));
  }
  if (left_over != 0) return std::unexpected(err(CoreError::Kind::Deflate, "unused data after the stream"));
  if (produced != declared) {
    return std::unexpected(
        err(CoreError::Kind::Deflate, fmt::format("inflated to {} bytes, header says {}", produced, declared)));
  }
  out.resize(produced);
  return out;
}

std::expected<std::vector<CoreSegment>, CoreError> split_core_records(std::string_view payload,
                                                                      const NativeJson& native) {
  auto truncated = [] { return std::unexpected(err(CoreError::Kind::Truncated, "payload")); };
  std::uint64_t pos = 0;
  // The sum is made in 64 bits, so a size field near 4 GiB cannot wrap round and seem to fit.
  auto fits = [&](std::uint64_t n) { return pos + n <= payload.size(); };
  // Two blocks, each led by a 16-bit length, are skipped unread: a length of 10 moves pos by 12. A
  // length that runs past the payload is caught by the next call of fits.
  for (int block = 0; block < 2; ++block) {
    if (!fits(2)) return truncated();
    pos += 2 + le16(payload, pos);
  }
  if (!fits(8)) return truncated();
  std::uint32_t count = le32(payload, pos);
  std::uint32_t entry = le32(payload, pos + 4);
  pos += 8;
  // The loop below runs over the pinned records, not up to count, so the two numbers must agree
  // first.
  if (count != native.records.size() || count == 0 || count > kMaxRecords || entry != native.entry_address) {
    return std::unexpected(err(CoreError::Kind::Layout, "record count or entry address"));
  }
  std::vector<CoreSegment> segments;
  for (const auto& pinned : native.records) {
    if (!fits(8)) return truncated();
    std::uint32_t target = le32(payload, pos);
    std::uint32_t size = le32(payload, pos + 4);
    if (!fits(8 + std::uint64_t{size})) return truncated();
    auto bytes = payload.substr(pos + 8, size);
    auto digest = core::sha256_hex(bytes);
    if (!digest) return std::unexpected(err(CoreError::Kind::Digest, digest.error()));
    // The offset is that of the record's bytes, after its 8-byte head. If the skipped blocks have
    // lengths 10 and 0, they end at 14, count and entry end at 22, and the first record's bytes
    // start at 30.
    if (target != pinned.core_target_address || size != pinned.size_bytes ||
        pos + 8 != pinned.inflated_payload_offset || *digest != pinned.payload_sha256) {
      return std::unexpected(err(CoreError::Kind::Layout, fmt::format("record at 0x{:08X}", target)));
    }
    segments.push_back(CoreSegment{pinned.reference_program_header, bytes});
    pos += 8 + size;
  }
  if (pos != payload.size()) return std::unexpected(err(CoreError::Kind::Layout, "unexpected trailing payload"));
  return segments;
}

std::expected<std::string, CoreError> build_native_elf(const std::vector<CoreSegment>& segments,
                                                       const NativeJson& native) {
  const std::uint64_t size = native.native_elf_size;
  const std::uint64_t n = segments.size();
  if (size < kElfHeader || size > kElfSizeLimit) {
    return std::unexpected(err(CoreError::Kind::Elf, "ELF size outside the qualified limit"));
  }
  if (kElfHeader + kProgramHeaderSize * n > size) {
    return std::unexpected(err(CoreError::Kind::Elf, "program header table does not fit"));
  }
  // The zeros also serve as the gaps between segments and as the section header fields, which are
  // not set below.
  std::string elf(size, '\0');
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape. The three ones stand for 32-bit, little-endian and ELF version 1.
  elf.replace(0, 7,
              "\x7F"
              "ELF\x01\x01\x01");
  put_le16(elf, 16, 2);  // executable
  put_le16(elf, 18, 8);  // MIPS
  put_le32(elf, 20, 1);
  put_le32(elf, 24, native.entry_address);
  put_le32(elf, 28, kElfHeader);
  put_le32(elf, 36, kMipsFlags);
  put_le16(elf, 40, kElfHeader);
  put_le16(elf, 42, kProgramHeaderSize);
  put_le16(elf, 44, static_cast<std::uint16_t>(n));

  std::vector<std::size_t> order(segments.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices leaves the segments where they are: file offsets 0x2000 and 0x1000 give the
  // order 1, 0. The program headers are then written in ascending file offset, whatever order the
  // records had.
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return segments[i].header.file_offset; });

  // The ranges are half-open and begin with the headers, so no segment can overwrite those. With
  // two segments the headers end at 52 + 2 * 32 = 116: a segment may start at 116 but, if it has
  // bytes, not at 115.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> occupied{{0, kElfHeader + kProgramHeaderSize * n}};
  constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& seg = segments[order[i]];
    const auto& h = seg.header;
    std::uint64_t start = h.file_offset;
    std::uint64_t end = start + h.file_size;
    bool overlaps = std::ranges::any_of(occupied, [&](const auto& r) { return r.first < end && start < r.second; });
    // Memory may exceed the file's bytes, as for zeroed data, but not fall short of them. An
    // address range may end exactly at 4 GiB. The index in the error counts in file offset order,
    // not record order.
    if (seg.payload.size() != h.file_size || end > size || h.memory_size < h.file_size ||
        std::uint64_t{h.virtual_address} + h.memory_size > kAddressSpace ||
        std::uint64_t{h.physical_address} + h.memory_size > kAddressSpace || overlaps) {
      return std::unexpected(err(CoreError::Kind::Elf, fmt::format("segment {} is outside the file or overlaps", i)));
    }
    std::size_t at = kElfHeader + kProgramHeaderSize * i;
    for (std::uint32_t field : {h.type, h.file_offset, h.virtual_address, h.physical_address, h.file_size,
                                h.memory_size, h.flags, h.alignment}) {
      put_le32(elf, at, field);
      at += 4;
    }
    elf.replace(start, seg.payload.size(), seg.payload);
    occupied.emplace_back(start, end);
  }
  return elf;
}

std::expected<std::string, CoreError> unpack_core(std::string_view core, const NativeJson& native) {
  auto payload = inflate_core(core);
  if (!payload) return std::unexpected(payload.error());
  auto segments = split_core_records(*payload, native);
  if (!segments) return std::unexpected(segments.error());
  auto elf = build_native_elf(*segments, native);
  if (!elf) return std::unexpected(elf.error());
  auto digest = core::sha256_hex(*elf);
  if (!digest) return std::unexpected(err(CoreError::Kind::Digest, digest.error()));
  // The payloads have matched their own digests by now; this one also covers the headers, the
  // placement and the gaps.
  if (*digest != native.native_elf_sha256) return std::unexpected(err(CoreError::Kind::Mismatch));
  return elf;
}

}  // namespace velorum::disc
