/*
 * Converts between trees of save entries and PS2 card images, and checks the names that go into
 * them. Building starts in format_card, which checks names, writes the fixed tables and lets
 * CardBuilder place the trees; the FAT stays in memory until the last step. Reading normally
 * passes through card_image_of, which supplies spare bytes where they are absent and checks the
 * magic, then read_card_tree, where CardReader follows the FAT from allocation cluster 0 and
 * claims each cluster it visits. Both directions share the entry helpers, the cluster layout and
 * the depth limit, and failures travel back as CardError values.
 */
#include "saves/card.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"

namespace velorum::saves {

namespace {

constexpr std::string_view kMagic = "Sony PS2 Memory Card Format 1.2.0.0";
// Free has the top bit clear, while links and the end mark have it set. The end mark therefore
// also passes a test against kInUse, so a reader must compare with kLast before it masks the bit
// off.
constexpr std::uint32_t kFree = 0x7FFFFFFF;
constexpr std::uint32_t kLast = 0xFFFFFFFF;
constexpr std::uint32_t kInUse = 0x80000000;
constexpr std::uint32_t kIndirectFatCluster = 8;
// The FAT fills raw clusters 9 to 40, directly before kAllocOffset at 41. Its 32 clusters of 256
// entries give 8,192 slots, enough for the 8,135 allocation clusters.
constexpr std::uint32_t kFirstFatCluster = 9;
constexpr std::uint32_t kFatClusters = 32;
constexpr std::uint32_t kFatPerCluster = 256;
constexpr std::size_t kEntryBytes = 512;
constexpr std::uint16_t kModeDot = 0x8427;
constexpr std::uint16_t kModeRootDotDot = 0xA426;

// ---- little-endian fields -------------------------------------------------------

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before its shift; as a promoted int, p[3] << 24 could
  // reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- ECC ----------------------------------------------------------------------------

// The column bits each byte value toggles.
const std::array<std::uint8_t, 256>& column_bits() {
  static const std::array<std::uint8_t, 256> table = [] {
    constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 6> masks{
        {{0x55, 0x01}, {0x33, 0x02}, {0x0F, 0x04}, {0xAA, 0x10}, {0xCC, 0x20}, {0xF0, 0x40}}};
    std::array<std::uint8_t, 256> bits{};
    // A bit is set when the byte has an odd number of ones under its mask. For b = 0x01 the masks
    // 0x55, 0x33 and 0x0F each see one bit, which gives 0x07. Parity is linear under XOR, so the
    // table value of a ^ b is the XOR of the two table values, and write_ecc can do with one
    // lookup.
    for (unsigned b = 0; b < 256; ++b)
      for (auto [mask, bit] : masks)
        if (__builtin_parity(b & mask)) bits[b] |= bit;
    return bits;
  }();
  return table;
}

// Assembled from the highest byte down, so byte t lands in bits 8t to 8t + 7 whatever the host's
// byte order. The masks in write_ecc depend on that placement.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Eight bytes at a time. The column bits toggle with the parity of each
// byte's masked bits, so they follow from the XOR of all bytes. The line
// bytes XOR in the index of every byte with an odd bit count; bit k of that
// XOR is the parity of the number of such bytes whose index has bit k set.
void write_ecc(const std::uint8_t* chunk, std::uint8_t* out) {
  constexpr std::uint64_t kLow = 0x0101010101010101ull;
  // Bytes 1, 3, 5, 7 / 2, 3, 6, 7 / 4 to 7 of a word: index bits 0, 1, 2.
  constexpr std::uint64_t kIndexBit[3] = {0x0100010001000100ull, 0x0101000001010000ull, 0x0101010100000000ull};
  std::uint64_t all = 0, odd_all = 0, low[3] = {0, 0, 0}, high[4] = {0, 0, 0, 0};
  for (std::size_t word = 0; word < 16; ++word) {
    const std::uint64_t w = load64(chunk + 8 * word);
    all ^= w;
    // The three folds gather the parity of each byte in its lowest bit. Bits from the next byte
    // also shift in, but they reach only the higher positions, which the kLow mask drops.
    std::uint64_t odd = w ^ (w >> 4);
    odd ^= odd >> 2;
    odd ^= odd >> 1;
    odd &= kLow;  // bit 8t: byte t has an odd bit count
    odd_all ^= odd;
    // XOR keeps the parity of a bit count, so the words can be merged here and counted once after
    // the loop.
    for (int k = 0; k < 3; ++k) low[k] ^= odd & kIndexBit[k];
    for (int k = 0; k < 4; ++k)
      if (word & (std::size_t{1} << k)) high[k] ^= odd;
  }
  std::uint8_t index = 0;
  for (int k = 0; k < 3; ++k) index |= static_cast<std::uint8_t>((__builtin_popcountll(low[k]) & 1) << k);
  for (int k = 0; k < 4; ++k) index |= static_cast<std::uint8_t>((__builtin_popcountll(high[k]) & 1) << (k + 3));
  const bool odd_count = __builtin_popcountll(odd_all) & 1;
  // Folds the eight byte lanes together, leaving the XOR of all 128 bytes in the low byte.
  all ^= all >> 32;
  all ^= all >> 16;
  all ^= all >> 8;
  out[0] = static_cast<std::uint8_t>(0x77 ^ column_bits()[all & 0xFF]);
  // With an odd number of odd bytes the two 0x7F terms cancel and this byte is the index itself;
  // otherwise it equals out[2].
  out[1] = static_cast<std::uint8_t>(0x7F ^ index ^ (odd_count ? 0x7F : 0));
  out[2] = static_cast<std::uint8_t>(0x7F ^ index);
}

// The spare bytes of a written page: four ECCs, then four zero bytes.
void write_spare(const std::uint8_t* data, std::uint8_t* spare) {
  for (std::size_t c = 0; c < 4; ++c) write_ecc(data + 128 * c, spare + 3 * c);
  std::memset(spare + 12, 0, 4);
}

// Counts in raw pages of 528 bytes, spare bytes included, and does no bounds check.
std::uint8_t* page_at(Bytes& image, std::size_t page) { return image.data() + page * kPageBytes; }

void write_page(Bytes& image, std::size_t page, const std::uint8_t* data) {
  std::uint8_t* p = page_at(image, page);
  std::memcpy(p, data, kPageData);
  // The ECC is taken from the copy already in the image, so the stored data and its spare bytes
  // agree.
  write_spare(p, p + kPageData);
}

// Takes a raw cluster number, not an allocation cluster, and 1,024 bytes of data. The two halves
// are written separately because each page is followed by its own 16 spare bytes.
void write_cluster(Bytes& image, std::uint32_t raw, const std::uint8_t* data) {
  write_page(image, 2 * static_cast<std::size_t>(raw), data);
  write_page(image, 2 * static_cast<std::size_t>(raw) + 1, data + kPageData);
}

// ---- entries ----------------------------------------------------------------------

std::uint64_t clusters_for(std::uint64_t bytes) { return (bytes + kClusterBytes - 1) / kClusterBytes; }
// Two 512-byte entries fit in a cluster, and "." and ".." count as well. No children take 1
// cluster and three children take (3 + 3) / 2 = 3. The result is never 0, which lets callers use
// front() and subtract 1.
std::uint64_t folder_clusters(std::uint64_t children) { return (children + 2 + 1) / 2; }

// Both time pointers must have 8 readable bytes. Bytes not set here stay zero.
Entry dot_entry(std::uint16_t mode, std::uint32_t length, std::uint32_t cluster, std::uint32_t index,
                const std::uint8_t* created, const std::uint8_t* modified, std::string_view name) {
  Entry e{};
  put16(e.data(), mode);
  put32(e.data() + 0x04, length);
  std::memcpy(e.data() + 0x08, created, 8);
  put32(e.data() + 0x10, cluster);
  put32(e.data() + 0x14, index);
  std::memcpy(e.data() + 0x18, modified, 8);
  set_entry_name(e, name);
  return e;
}

}  // namespace

// Only control bytes are escaped, so a line feed becomes \x0a; bytes from 0x80 up are left to
// sanitize_utf8.
std::string printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return core::sanitize_utf8(out);
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

bool is_device_name(std::string_view name) {
  // Only the part before the first dot counts, so "con.txt" is refused like "con". Without a dot,
  // find gives npos and the whole name is taken.
  const std::string base = core::ascii_lower(name.substr(0, name.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$")
    return true;
  // Exactly one digit may follow, 0 included: "com1" and "lpt0" match, "com10" does not.
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9';
}

// The depth is that of the list being checked, 0 for the root. A folder in a list at depth 64 is
// refused even when it is empty, the same limit read_directory applies. Children are checked
// before the siblings of their own level.
CardResult<void> check_depth_and_names(std::span<const SaveTree> trees, int depth) {
  if (depth > kMaxDepth) return std::unexpected(card_corrupt(fmt::format("folders nested deeper than {}", kMaxDepth)));
  for (const auto& tree : trees) {
    if (auto ok = check_card_name(entry_name(tree.entry)); !ok) return ok;
    if (is_folder(tree))
      if (auto ok = check_depth_and_names(tree.children, depth + 1); !ok) return ok;
  }
  return check_sibling_names(trees);
}

// ---- building ---------------------------------------------------------------------

class CardBuilder {
 public:
  // Allocation cluster 0 is set aside for the start of the root directory, which is written last.
  // For that reason next_ begins at 1 and the entry is marked in use at once.
  explicit CardBuilder(Bytes& image) : image_(image), fat_(kAllocClusters, kFree) { fat_[0] = kInUse; }

  CardResult<std::vector<std::uint32_t>> allocate(std::uint64_t count) {
    // next_ never exceeds kAllocClusters, so the subtraction cannot wrap. The test comes before
    // the vector is made, so an oversized request costs no memory. A count of 0 succeeds with an
    // empty list.
    if (count > kAllocClusters - next_) return std::unexpected(card_does_not_fit());
    std::vector<std::uint32_t> clusters(count);
    for (auto& c : clusters) c = next_++;
    return clusters;
  }

  // Whole pages go from the data straight into the image; only a page the
  // data ends in is padded with zero bytes first.
  void write_chain(std::span<const std::uint32_t> clusters, ByteView data) {
    std::array<std::uint8_t, kPageData> padded{};
    for (std::size_t j = 0; j < clusters.size(); ++j) {
      // Each cluster points to its successor and the final one gets the end mark. The number of
      // clusters alone decides how much is written, so the caller must pass enough of them to hold
      // the data.
      fat_[clusters[j]] = j + 1 < clusters.size() ? (kInUse | clusters[j + 1]) : kLast;
      for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t from = j * kClusterBytes + half * kPageData;
        const std::size_t page = 2 * static_cast<std::size_t>(kAllocOffset + clusters[j]) + half;
        // With 1,500 bytes in two clusters, the pages from 0 and 512 are copied whole, the page
        // from 1,024 gets 476 bytes and zeros, and the page from 1,536 is all zeros.
        if (from + kPageData <= data.size()) {
          write_page(image_, page, data.data() + from);
          continue;
        }
        padded.fill(0);
        if (from < data.size()) std::memcpy(padded.data(), data.data() + from, data.size() - from);
        write_page(image_, page, padded.data());
      }
    }
  }

  // Places the trees depth first and returns their entries with the new length and first cluster
  // filled in; the caller must store them in the directory that holds the trees. The input trees
  // are left unchanged. A failure can leave the image partly written, and format_card then drops
  // it.
  CardResult<std::vector<Entry>> write_entries(std::span<const SaveTree> trees, std::uint32_t parent) {
    std::vector<Entry> entries;
    entries.reserve(trees.size());
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const SaveTree& tree = trees[i];
      Entry entry = tree.entry;
      if (!is_folder(tree)) {
        auto clusters = allocate(clusters_for(tree.data.size()));
        if (!clusters) return std::unexpected(clusters.error());
        write_chain(*clusters, tree.data);
        // The cast loses nothing, because allocate has already refused any file larger than the
        // card.
        put32(entry.data() + 0x04, static_cast<std::uint32_t>(tree.data.size()));
        // An empty file owns no cluster, so it gets the end mark in place of a first cluster.
        put32(entry.data() + 0x10, clusters->empty() ? kLast : clusters->front());
      } else {
        // The folder's clusters are chosen before the recursion, which needs the first of them as
        // an argument. The directory itself is written after it, since it must contain the
        // children's finished entries.
        auto clusters = allocate(folder_clusters(tree.children.size()));
        if (!clusters) return std::unexpected(clusters.error());
        auto children = write_entries(tree.children, clusters->front());
        if (!children) return std::unexpected(children.error());
        const std::uint8_t* created = tree.entry.data() + 0x08;
        const std::uint8_t* modified = tree.entry.data() + 0x18;
        Bytes dir;
        dir.reserve(clusters->size() * kClusterBytes);
        auto add = [&dir](const Entry& e) { dir.insert(dir.end(), e.begin(), e.end()); };
        add(dot_entry(kModeDot, 0, 0, static_cast<std::uint32_t>(i + 2), created, modified, "."));
        add(dot_entry(kModeDot, 0, parent, 0, created, modified, ".."));
        for (const auto& child : *children) add(child);
        write_chain(*clusters, dir);
        // The recorded length of a folder counts entries, not bytes, and includes "." and "..".
        put32(entry.data() + 0x04, static_cast<std::uint32_t>(tree.children.size() + 2));
        put32(entry.data() + 0x10, clusters->front());
      }
      entries.push_back(entry);
    }
    return entries;
  }

  // Copies the FAT as it stands now, so it must follow the last write_chain; later links would not
  // reach the image.
  void write_fat() {
    std::array<std::uint8_t, kClusterBytes> buffer{};
    for (std::uint32_t i = 0; i < kFatClusters; ++i) {
      for (std::uint32_t j = 0; j < kFatPerCluster; ++j) {
        // The 57 slots from 8,135 to 8,191 have no allocation cluster behind them and are written
        // as free.
        const std::uint32_t k = i * kFatPerCluster + j;
        put32(buffer.data() + std::size_t{4} * j, k < fat_.size() ? fat_[k] : kFree);
      }
      write_cluster(image_, kFirstFatCluster + i, buffer.data());
    }
  }

 private:
  Bytes& image_;
  std::vector<std::uint32_t> fat_;
  std::uint32_t next_ = 1;
};

// Fills page 0 only; the second page of that cluster keeps its erased 0xFF bytes. The offsets are
// fixed by the card format.
void write_superblock(Bytes& image) {
  std::array<std::uint8_t, kPageData> sb{};
  std::memcpy(sb.data(), kMagic.data(), kMagic.size());
  // These two fields repeat kPageData and the pages per cluster, whose product is kClusterBytes.
  // They must change together with those constants.
  put16(&sb[0x28], 512);
  put16(&sb[0x2A], 2);
  put16(&sb[0x2C], 16);
  put16(&sb[0x2E], 0xFF00);
  put32(&sb[0x30], kRawClusters);
  put32(&sb[0x34], kAllocOffset);
  put32(&sb[0x38], kAllocClusters);
  put32(&sb[0x3C], 0);
  put32(&sb[0x40], 1023);
  put32(&sb[0x44], 1022);
  // CardReader::fat_entry starts from this field to find the FAT.
  put32(&sb[0x50], kIndirectFatCluster);
  for (int i = 0; i < 32; ++i) put32(&sb[0xD0 + 4 * i], 0xFFFFFFFF);
  sb[0x150] = 2;
  sb[0x151] = 0x2B;
  sb[0x155] = 4;
  sb[0x159] = 1;
  sb[0x15C] = 8;
  put32(&sb[0x160], 0xFFFFFFFF);
  put16(&sb[0x170], 8001);
  std::memset(&sb[0x17C], 0xFF, 128);
  put32(&sb[0x1FC], 0xFFFFFFFF);
  write_page(image, 0, sb.data());
}

void write_indirect_fat(Bytes& image) {
  std::array<std::uint8_t, kClusterBytes> buffer;
  // Only the first 32 of the 256 slots name a FAT cluster; the rest stay 0xFFFFFFFF, which
  // fat_entry rejects as outside the card.
  buffer.fill(0xFF);
  for (std::uint32_t i = 0; i < kFatClusters; ++i) put32(buffer.data() + std::size_t{4} * i, kFirstFatCluster + i);
  write_cluster(image, kIndirectFatCluster, buffer.data());
}

// ---- reading ----------------------------------------------------------------------

class CardReader {
 public:
  // The view must span a full raw image of kCardBytes, because the readers below do not check its
  // size. One reader serves one pass: claims in owner_ are never released, so a second read would
  // find cluster 0 taken.
  explicit CardReader(ByteView card) : card_(card), owner_(kAllocClusters, 0) {}

  CardResult<std::vector<SaveTree>> read_root() {
    auto chain = chain_clusters(0);
    if (!chain) return std::unexpected(chain.error());
    // The entry count of the root is known only from its own "." entry, so that entry is read
    // first and the same chain is then gathered again at full length.
    auto first = gather(*chain, kEntryBytes);
    if (!first) return std::unexpected(first.error());
    Entry dot;
    std::copy_n(first->begin(), kEntryBytes, dot.begin());
    if (entry_name(dot) != ".") return std::unexpected(card_corrupt("root directory lacks its \".\" entry"));
    // The root counts as an open folder, so an entry that points back to cluster 0 is reported as
    // containing itself.
    open_.push_back(0);
    return read_directory(*chain, entry_length(dot), 0);
  }

 private:
  // A u32 of raw cluster `raw` at index `j` (0 to 255).
  std::uint32_t cluster_u32(std::uint32_t raw, std::uint32_t j) const {
    // The spare bytes split a cluster in the image, so the page must be picked first: j = 200 lies
    // in the second page at byte 4 * 72 = 288.
    const std::size_t page = 2 * static_cast<std::size_t>(raw) + j / 128;
    return get32(card_.data() + page * kPageBytes + std::size_t{4} * (j % 128));
  }

  CardResult<std::uint32_t> fat_entry(std::uint32_t k) const {
    // Two lookups lead to the entry. For k = 8,134, slot 31 of the indirect list names the FAT
    // cluster and slot 198 of that cluster holds the value. Both cluster numbers come from the
    // card and are checked before use as an offset.
    const std::uint32_t indirect = get32(card_.data() + 0x50);
    if (indirect >= kRawClusters) return std::unexpected(card_corrupt("indirect FAT list outside the card"));
    if (k / kFatPerCluster >= kFatPerCluster)
      return std::unexpected(card_corrupt("FAT index beyond the indirect list"));
    const std::uint32_t fat_cluster = cluster_u32(indirect, k / kFatPerCluster);
    if (fat_cluster >= kRawClusters)
      return std::unexpected(card_corrupt(fmt::format("cluster {} outside the card", fat_cluster)));
    return cluster_u32(fat_cluster, k % kFatPerCluster);
  }

  // Every cluster belongs to one chain at most, so a damaged card can make the
  // reader hold no more data than the card itself.
  CardResult<std::vector<std::uint32_t>> chain_clusters(std::uint32_t first) {
    // Ids start at 1 because 0 in owner_ means unclaimed. Meeting its own id tells a loop from a
    // cluster taken by another chain. Every round claims a new cluster, so the walk ends after
    // 8,135 rounds at the latest.
    const std::uint32_t id = ++chains_;
    std::vector<std::uint32_t> chain;
    std::uint32_t current = first;
    for (;;) {
      // The allocatable clusters end where the backup erase blocks begin. The
      // bound is the card layout's own, not the superblock's word for it,
      // which a damaged card can set to anything.
      if (current >= kAllocClusters)
        return std::unexpected(card_corrupt(fmt::format("chain entry {} outside the allocation area", current)));
      if (owner_[current] == id) return std::unexpected(card_corrupt("chain loops"));
      if (owner_[current] != 0)
        return std::unexpected(card_corrupt(fmt::format("cluster {} belongs to two chains", current)));
      owner_[current] = id;
      chain.push_back(current);
      auto next = fat_entry(current);
      if (!next) return std::unexpected(next.error());
      // Tested before the in-use bit, which the end mark also has; masked, it would look like a
      // link to cluster 0x7FFFFFFF.
      if (*next == kLast) return chain;
      if (!(*next & kInUse))
        return std::unexpected(card_corrupt(fmt::format("chain reaches unused cluster {}", current)));
      current = *next & ~kInUse;
    }
  }

  CardResult<Bytes> gather(std::span<const std::uint32_t> chain, std::uint64_t length) const {
    // Checked before reserve, so a damaged length cannot ask for more memory than the chain
    // covers. A chain longer than the length is accepted and its tail ignored.
    if (length > chain.size() * kClusterBytes)
      return std::unexpected(card_corrupt("chain shorter than its recorded length"));
    Bytes out;
    out.reserve(length);
    for (std::uint32_t c : chain) {
      if (out.size() >= length) break;
      const std::size_t raw = kAllocOffset + c;
      for (std::size_t half = 0; half < 2 && out.size() < length; ++half) {
        const std::uint8_t* p = card_.data() + (2 * raw + half) * kPageBytes;
        // The last page may be taken in part: a length of 700 reads 512 bytes and then 188. The
        // spare bytes are stepped over.
        const std::size_t n = std::min<std::uint64_t>(kPageData, length - out.size());
        out.insert(out.end(), p, p + n);
      }
    }
    return out;
  }

  CardResult<Bytes> read_chain(std::uint32_t first, std::uint64_t length) {
    auto chain = chain_clusters(first);
    if (!chain) return std::unexpected(chain.error());
    return gather(*chain, length);
  }

  CardResult<std::vector<SaveTree>> read_directory(std::span<const std::uint32_t> chain, std::uint64_t count,
                                                   int depth) {
    // The count includes "." and "..". It comes from a 32-bit field, so the product fits in 64
    // bits, and gather refuses a count the chain cannot hold.
    auto bytes = gather(chain, count * kEntryBytes);
    if (!bytes) return std::unexpected(bytes.error());
    std::vector<SaveTree> trees;
    for (std::uint64_t i = 0; i < count; ++i) {
      SaveTree tree;
      std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(i * kEntryBytes), kEntryBytes, tree.entry.begin());
      const std::string name = entry_name(tree.entry);
      if (name == "." || name == "..") continue;
      // An entry without this bit is passed over before its chain is looked at, so its old cluster
      // number is neither followed nor claimed.
      if (!(entry_mode(tree.entry) & kModeExists)) continue;
      const std::uint32_t first = entry_cluster(tree.entry);
      if (is_folder(tree)) {
        if (depth + 1 > kMaxDepth)
          return std::unexpected(card_corrupt(fmt::format("folders nested deeper than {}", kMaxDepth)));
        // Comes before chain_clusters, which would also refuse an ancestor's cluster but only
        // report it as shared by two chains.
        if (std::find(open_.begin(), open_.end(), first) != open_.end())
          return std::unexpected(card_corrupt(fmt::format("folder {} contains itself", printable(name))));
        auto sub = chain_clusters(first);
        if (!sub) return std::unexpected(sub.error());
        open_.push_back(first);
        auto children = read_directory(*sub, entry_length(tree.entry), depth + 1);
        // Popped before the error check, so the list matches the folders still open on either
        // path.
        open_.pop_back();
        if (!children) return std::unexpected(children.error());
        tree.children = std::move(*children);
      } else if (entry_length(tree.entry) > 0) {
        // Empty files skip this step: their first cluster is usually the end mark, as
        // write_entries stores it, and chain_clusters would reject that as outside the allocation
        // area.
        auto data = read_chain(first, entry_length(tree.entry));
        if (!data) return std::unexpected(data.error());
        tree.data = std::move(*data);
      }
      trees.push_back(std::move(tree));
    }
    return trees;
  }

  ByteView card_;
  std::vector<std::uint32_t> owner_;  // chain id per allocation cluster, 0 for none yet
  std::uint32_t chains_ = 0;
  std::vector<std::uint32_t> open_;  // first clusters of the folders being read
};

}  // namespace

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string utc_stamp_now(const Clock& clock) {
  const auto now = clock();
  // The clamp happens before formatting, so core::utc_stamp is not handed a time before the epoch.
  return core::utc_stamp(now.time_since_epoch().count() < 0 ? std::chrono::system_clock::time_point{} : now);
}

CardError card_corrupt(std::string reason) { return {CardError::Kind::Corrupt, 0, std::move(reason)}; }
CardError card_bad_name(std::string_view name) { return {CardError::Kind::BadName, 0, printable(name)}; }
CardError card_does_not_fit() { return {CardError::Kind::DoesNotFit, 0, {}}; }

std::string card_error_text(const CardError& error) {
  switch (error.kind) {
    case CardError::Kind::WrongSize:
      return fmt::format("not a PS2 card image: {} bytes", error.size);
    case CardError::Kind::NoMagic:
      return "not a PS2 memory card: superblock magic missing";
    case CardError::Kind::Corrupt:
      return fmt::format("corrupt card: {}", error.text);
    case CardError::Kind::DoesNotFit:
      return "the save does not fit on an 8 MB card";
    case CardError::Kind::BadName:
      return fmt::format("name cannot be stored on a card: {}", error.text);
  }
  // Reached only if kind holds a value outside the enumeration, since each listed kind returns
  // above.
  return "card error";
}

std::uint16_t entry_mode(const Entry& entry) { return get16(entry.data()); }
std::uint32_t entry_length(const Entry& entry) { return get32(entry.data() + 0x04); }
std::uint32_t entry_cluster(const Entry& entry) { return get32(entry.data() + 0x10); }
bool is_folder(const Entry& entry) { return (entry_mode(entry) & kModeFolder) != 0; }
bool is_folder(const SaveTree& tree) { return is_folder(tree.entry); }

std::string entry_name(const Entry& entry) {
  const auto* first = entry.data() + 0x40;
  // A name of 32 bytes fills the field with no terminator, so the search stops at the field's end.
  const auto* end = std::find(first, first + 32, 0);
  return core::sanitize_utf8(
      std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(end - first)));
}

void set_entry_name(Entry& entry, std::string_view name) {
  // Clearing the whole field first keeps the tail of a longer old name from surviving. Names over
  // 32 bytes are cut here without an error; check_card_name is what refuses them.
  std::fill_n(entry.begin() + 0x40, 32, 0);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 32), entry.begin() + 0x40);
}

CardResult<void> check_card_name(std::string_view name) {
  const auto bad = [&] { return std::unexpected(card_bad_name(name)); };
  // Empty names are turned away here, which is what makes the calls to back() below valid.
  if (name.empty() || name.size() > 32 || name == "." || name == "..") return bad();
  // Path separators and what Windows refuses in a file name.
  constexpr std::string_view kRefused = "/\\:<>\"|?*";
  // Read as unsigned char so that bytes from 0x80 up compare as large values on platforms where
  // char is signed.
  for (unsigned char c : name)
    if (c >= 0x80 || c < 0x20 || c == 0x7F || kRefused.find(static_cast<char>(c)) != std::string_view::npos)
      return bad();
  if (name.back() == '.' || name.back() == ' ') return bad();
  if (ascii_iequal(name, "_item.hex") || ascii_iequal(name, "_children.txt") || is_device_name(name)) return bad();
  return {};
}

CardResult<void> check_sibling_names(std::span<const SaveTree> trees) {
  std::vector<std::string> names;
  names.reserve(trees.size());
  for (const auto& tree : trees) names.push_back(core::ascii_lower(entry_name(tree.entry)));
  // Sorting brings equal names together, so comparing neighbours is enough: "Save" and "SAVE" both
  // become "save". The message shows the lowered form. Only this level is checked.
  std::sort(names.begin(), names.end());
  if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
    return std::unexpected(card_corrupt(fmt::format("two entries named {} in one folder", printable(*twice))));
  return {};
}

CardResult<void> check_tree_names(std::span<const SaveTree> trees) { return check_depth_and_names(trees, 0); }

// Must count as CardBuilder allocates, or the two disagree on what fits. A root with one folder
// holding files of 1,500 and 0 bytes takes 2 + 2 + 2 + 0 = 6 clusters. The sum is not capped at
// the card's capacity.
std::uint64_t card_clusters(std::span<const SaveTree> trees) {
  const auto below = [](const auto& self, std::span<const SaveTree> level) -> std::uint64_t {
    std::uint64_t sum = 0;
    for (const auto& tree : level)
      sum += is_folder(tree) ? folder_clusters(tree.children.size()) + self(self, tree.children)
                             : clusters_for(tree.data.size());
    return sum;
  };
  return folder_clusters(trees.size()) + below(below, trees);
}

CardResult<Entry> check_entry_size(ByteView bytes) {
  if (bytes.size() != kEntryBytes) return std::unexpected(card_corrupt("directory entry is not 512 bytes"));
  Entry e;
  std::copy(bytes.begin(), bytes.end(), e.begin());
  return e;
}

CardResult<Entry> new_entry(std::string_view name, std::uint16_t mode, const Ps2Time& created,
                            const Ps2Time& modified) {
  if (auto ok = check_card_name(name); !ok) return std::unexpected(ok.error());
  // Length and first cluster stay zero here; write_entries fills them in when the entry is placed
  // on a card.
  Entry e{};
  put16(e.data(), mode);
  std::copy(created.begin(), created.end(), e.begin() + 0x08);
  std::copy(modified.begin(), modified.end(), e.begin() + 0x18);
  set_entry_name(e, name);
  return e;
}

Ps2Time ps2_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, so half a second before the epoch becomes -1 and is clamped
  // like any earlier time.
  auto seconds = floor<std::chrono::seconds>(when);
  if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  const hh_mm_ss hms{seconds - day};
  Ps2Time t{};
  // Byte 0 stays zero; second, minute, hour, day and month follow in UTC, then the year in two
  // bytes, low byte first. The year 2000 is stored as D0 07.
  t[1] = static_cast<std::uint8_t>(hms.seconds().count());
  t[2] = static_cast<std::uint8_t>(hms.minutes().count());
  t[3] = static_cast<std::uint8_t>(hms.hours().count());
  t[4] = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()));
  t[5] = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()));
  put16(&t[6], static_cast<std::uint16_t>(static_cast<int>(ymd.year())));
  return t;
}

std::array<std::uint8_t, 3> card_ecc(ByteView chunk) {
  if (chunk.size() != 128) throw std::invalid_argument("ECC covers 128-byte chunks");
  std::array<std::uint8_t, 3> out{};
  write_ecc(chunk.data(), out.data());
  return out;
}

CardResult<Bytes> format_card(std::span<const SaveTree> trees, const Clock& clock) {
  if (auto ok = check_tree_names(trees); !ok) return std::unexpected(ok.error());
  // Starts as erased flash, all 0xFF, so pages that are never written need no further work.
  Bytes image(kCardBytes, 0xFF);
  write_superblock(image);
  write_indirect_fat(image);
  CardBuilder builder(image);
  auto entries = builder.write_entries(trees, 0);
  if (!entries) return std::unexpected(entries.error());
  const std::uint64_t root_clusters = folder_clusters(trees.size());
  // The root already owns cluster 0 and only the rest is requested, after the trees are placed.
  // Three trees need 3 root clusters, so 2 more are taken here.
  auto extra = builder.allocate(root_clusters - 1);
  if (!extra) return std::unexpected(extra.error());
  std::vector<std::uint32_t> root{0};
  root.insert(root.end(), extra->begin(), extra->end());
  // The clock is read once, so both root entries carry the same time.
  const Ps2Time now = ps2_time(clock());
  Bytes dir;
  dir.reserve(root.size() * kClusterBytes);
  auto add = [&dir](const Entry& e) { dir.insert(dir.end(), e.begin(), e.end()); };
  add(dot_entry(kModeDot, static_cast<std::uint32_t>(trees.size() + 2), 0, 0, now.data(), now.data(), "."));
  add(dot_entry(kModeRootDotDot, 0, 0, 0, now.data(), now.data(), ".."));
  for (const auto& e : *entries) add(e);
  builder.write_chain(root, dir);
  // Last, because the links of the root chain are set just above.
  builder.write_fat();
  return image;
}

// The returned view refers to either bytes or storage, so both must outlive it, and storage must
// not be resized while it is in use.
CardResult<ByteView> card_image_of(ByteView bytes, Bytes& storage) {
  ByteView image = bytes;
  if (bytes.size() == kPlainCardBytes) {
    storage.resize(kCardBytes);
    for (std::size_t page = 0; page < kPages; ++page) {
      const std::uint8_t* data = bytes.data() + page * kPageData;
      std::uint8_t* out = page_at(storage, page);
      std::memcpy(out, data, kPageData);
      // A page of nothing but 0xFF counts as erased and gets 0xFF spare bytes too; other pages get
      // computed ECC.
      if (std::all_of(data, data + kPageData, [](std::uint8_t b) { return b == 0xFF; }))
        std::memset(out + kPageData, 0xFF, kPageBytes - kPageData);
      else
        write_spare(out, out + kPageData);
    }
    image = storage;
  } else if (bytes.size() != kCardBytes) {
    return std::unexpected(CardError{CardError::Kind::WrongSize, bytes.size(), {}});
  }
  // The size is settled by now, so the image is long enough for the comparison.
  if (!std::equal(kMagic.begin(), kMagic.end(), image.begin()))
    return std::unexpected(CardError{CardError::Kind::NoMagic});
  return image;
}

CardResult<Bytes> load_card_image(ByteView bytes) {
  Bytes storage;
  auto image = card_image_of(bytes, storage);
  if (!image) return std::unexpected(image.error());
  // Equal pointers mean the input was already a full image and storage is still empty, so the
  // bytes are copied. Otherwise storage holds the expanded image.
  if (image->data() == bytes.data()) storage.assign(bytes.begin(), bytes.end());
  return storage;
}

CardResult<std::vector<SaveTree>> read_card_tree(ByteView card) {
  // This size check keeps the reader's offsets inside the buffer. The magic is not tested here;
  // card_image_of does that.
  if (card.size() != kCardBytes) return std::unexpected(CardError{CardError::Kind::WrongSize, card.size(), {}});
  return CardReader(card).read_root();
}

// Order matters: the same entries in another order are unequal. Length and first cluster are left
// out because they depend on where a card places the data, so a tree still matches after it is
// written and read back elsewhere.
bool trees_equal(std::span<const SaveTree> a, std::span<const SaveTree> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Entry &x = a[i].entry, &y = b[i].entry;
    if (entry_name(x) != entry_name(y) || entry_mode(x) != entry_mode(y)) return false;
    if (!std::equal(x.begin() + 0x08, x.begin() + 0x10, y.begin() + 0x08)) return false;
    if (!std::equal(x.begin() + 0x18, x.begin() + 0x20, y.begin() + 0x18)) return false;
    if (a[i].data != b[i].data || !trees_equal(a[i].children, b[i].children)) return false;
  }
  return true;
}

}  // namespace velorum::saves
