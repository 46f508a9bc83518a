#pragma once
// The PS2 memory card: an 8 MB image of 528-byte pages (512 data bytes and 16
// spare bytes of ECC), 1 KiB clusters, a two-level FAT and 512-byte directory
// entries. Building and reading are pure work on byte buffers; the time that
// goes into new entries comes from the caller's clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::saves {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Entry = std::array<std::uint8_t, 512>;
using Ps2Time = std::array<std::uint8_t, 8>;

// Where the current time comes from; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;
Clock system_clock();
// YYYYMMDD-HHMMSS (UTC) of the clock's time; a clock before 1970 gives 1970.
std::string utc_stamp_now(const Clock& clock = system_clock());

inline constexpr std::size_t kPageBytes = 528;
inline constexpr std::size_t kPageData = 512;
inline constexpr std::size_t kPages = 16384;
inline constexpr std::size_t kCardBytes = kPages * kPageBytes;      // 8,650,752
inline constexpr std::size_t kPlainCardBytes = kPages * kPageData;  // 8,388,608, pages without spare bytes
inline constexpr std::size_t kClusterBytes = 1024;
inline constexpr std::uint32_t kRawClusters = 8192;
inline constexpr std::uint32_t kAllocOffset = 41;  // allocation cluster k is raw cluster 41 + k
// The superblock's allocatable cluster end: allocation clusters 0 to 8,134,
// up to the two backup erase blocks at the card's end.
inline constexpr std::uint32_t kAllocClusters = 8135;
// Folders below this depth are refused by every reader, so a damaged or
// hostile tree can never exhaust the stack.
inline constexpr int kMaxDepth = 64;

inline constexpr std::uint16_t kModeExists = 0x8000;
inline constexpr std::uint16_t kModeFolder = 0x0020;
inline constexpr std::uint16_t kModeFile = 0x0010;

// One PS2 save folder or file: its directory entry byte for byte, its
// children (folders) or its data (files).
struct SaveTree {
  Entry entry{};
  std::vector<SaveTree> children;
  Bytes data;
};

struct CardError {
  enum class Kind { WrongSize, NoMagic, Corrupt, DoesNotFit, BadName };
  Kind kind = Kind::Corrupt;
  std::uint64_t size = 0;  // WrongSize
  std::string text;        // Corrupt: the reason; BadName: the name
  bool operator==(const CardError&) const = default;
};

// The text with control bytes written as \xNN, for messages and the log.
std::string printable(std::string_view text);

CardError card_corrupt(std::string reason);
CardError card_bad_name(std::string_view name);
CardError card_does_not_fit();
std::string card_error_text(const CardError& error);

template <class T>
using CardResult = std::expected<T, CardError>;

// Entry fields.
std::uint16_t entry_mode(const Entry& entry);
std::uint32_t entry_length(const Entry& entry);
std::uint32_t entry_cluster(const Entry& entry);
bool is_folder(const Entry& entry);
bool is_folder(const SaveTree& tree);
std::string entry_name(const Entry& entry);
void set_entry_name(Entry& entry, std::string_view name);

// The one name rule of every name that becomes a path (what the library
// writes and what a card is built from): 1 to 32 ASCII bytes; no "/" or "\",
// no character Windows refuses in a file name (: < > " | ? *), no control
// byte, not "." or "..", no trailing dot or blank, no Windows device name and
// not a metadata file of the stored form. The same on every system, so a
// library copied from one to the other always opens.
CardResult<void> check_card_name(std::string_view name);
// No two entries of one folder may share a name, letter case aside: they
// would land on one file where letter case does not count.
CardResult<void> check_sibling_names(std::span<const SaveTree> trees);
// Every name of the trees and all their children.
CardResult<void> check_tree_names(std::span<const SaveTree> trees);
// The allocation clusters a card built from the trees takes, its root
// directory included.
std::uint64_t card_clusters(std::span<const SaveTree> trees);

CardResult<Entry> check_entry_size(ByteView bytes);
CardResult<Entry> new_entry(std::string_view name, std::uint16_t mode, const Ps2Time& created, const Ps2Time& modified);
Ps2Time ps2_time(std::chrono::system_clock::time_point when);

// ECC of one 128-byte chunk: column parity, then the two line parities. A
// chunk of another length is a programming error: std::invalid_argument.
std::array<std::uint8_t, 3> card_ecc(ByteView chunk);

// A new card whose root holds the trees in order.
CardResult<Bytes> format_card(std::span<const SaveTree> trees, const Clock& clock = system_clock());
// An image file's bytes (with or without spare bytes) as a full raw image.
CardResult<Bytes> load_card_image(ByteView bytes);
// The same without a copy: the bytes themselves when they are a full raw
// image already, else the full image made in `storage`.
CardResult<ByteView> card_image_of(ByteView bytes, Bytes& storage);
// The trees of the card's root directory, in directory order. Names are read
// as they stand: a card used by other games holds names no folder on disk can
// take, and only what the library writes is held to the name rule.
CardResult<std::vector<SaveTree>> read_card_tree(ByteView card);

// Same names, modes, created and modified dates, data and children.
bool trees_equal(std::span<const SaveTree> a, std::span<const SaveTree> b);

}  // namespace velorum::saves
