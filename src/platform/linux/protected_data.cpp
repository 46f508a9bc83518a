/*
 * Encrypts bytes with AES-256-GCM under a key that belongs to the user and opens them again. The
 * key is looked for first in the Secret Service and, when that fails in any way, in a private key
 * file; protecting makes a key where none is found, opening never does. The place that gave the
 * key is written into the output's second byte, and opening goes back to that one place without
 * trying the other. Both public functions hold one process-wide lock from the key lookup until the
 * cipher work is done.
 */
#include "platform/protected_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/linux/crypto_library.h"
#include "platform/linux/fd.h"
#include "platform/linux/temporaries.h"
#include "platform/linux/xdg.h"

namespace velorum::platform {
namespace {

using detail::Fd;
using detail::path_error;

// Protected data: format, key place, nonce, cipher text, tag. The first two
// bytes are authenticated with the rest, so neither can be changed unseen.
constexpr unsigned char kFormat = 1;
// These numbers are written into the protected data, so changing one makes data already stored
// unreadable.
enum class KeyPlace : unsigned char { SecretService = 1, KeyFile = 2 };
// With the sizes below, an empty text protects to 2 + 12 + 0 + 16 = 30 bytes, the least that
// unprotect_for_user accepts.
constexpr std::size_t kHeadSize = 2;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
using Key = std::array<unsigned char, kKeySize>;

// One key maker at a time in the process, so two threads never make two keys.
std::mutex& key_lock() {
  // Built at the first call, which the language guards against two threads arriving together. It
  // does not reach other processes; for the key file, the link step in key_of_file settles those.
  static std::mutex lock;
  return lock;
}

std::expected<Key, std::string> random_key() {
  const auto& c = detail::crypto();
  if (!c) return std::unexpected(c.error());
  Key key{};
  // The library reports success as exactly 1, so any other result is a failure and the zeroed key
  // is not handed out.
  if (c->rand_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected("the system gave no random bytes for a key");
  }
  return key;
}

// Two lower-case digits for each byte, 64 characters in all. key_from_hex refuses upper case, so
// the two must change together.
std::string hex_of(const Key& key) {
  std::string out;
  for (unsigned char byte : key) out += fmt::format("{:02x}", byte);
  return out;
}

// Strict inverse of hex_of: a null text, a length other than 64 or a character outside 0-9 and a-f
// gives none, so a foreign secret is not taken for a key.
std::optional<Key> key_from_hex(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view hex(text);
  if (hex.size() != 2 * kKeySize) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < kKeySize; ++i) {
    unsigned value = 0;
    for (char c : hex.substr(2 * i, 2)) {
      // The first digit ends up in the high half: for "a7", 10 becomes 160 after the second shift,
      // and adding 7 gives 167.
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    key[i] = static_cast<unsigned char>(value);
  }
  return key;
}

// ---- the key in the Secret Service --------------------------------------------------------

struct GlibFree {
  // The pointer's type picks the matching release call, so one deleter serves each GLib and
  // libsecret type held here.
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
  // Also drops the reference to each item in the list, so pointers taken from it must not outlive
  // it.
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
  void operator()(SecretValue* value) const { secret_value_unref(value); }
  void operator()(SecretService* service) const { g_object_unref(service); }
  void operator()(SecretCollection* collection) const { g_object_unref(collection); }
  void operator()(SecretItem* item) const { g_object_unref(item); }
};
template <class T>
using Held = std::unique_ptr<T, GlibFree>;

const SecretSchema& key_schema() {
  static const SecretSchema schema = [] {
    // Zeroing matters: the attribute list ends at the first entry without a name, which is the one
    // after "purpose".
    SecretSchema s{};
    // Searches match on this name and on the attribute, so changing either hides the keys already
    // stored.
    s.name = "org.velorum.Launcher.UserKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}
constexpr const char* kPurpose = "user-data";
constexpr const char* kItemLabel = "Velorum launcher: key of the player's protected data";

// A call can fail without setting an error, for example when an alias names no collection; the
// fallback text covers that.
std::string reason(const Held<GError>& error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

std::expected<Held<SecretService>, std::string> open_service() {
  // Without a session bus GLib would try to start one of its own; a desktop
  // session always names its bus.
  const auto bus = env_text("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || bus->empty()) return std::unexpected("no desktop session bus");
  GError* raw = nullptr;
  Held<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  // Takes ownership only after the call, because the call is what fills the raw pointer.
  Held<GError> error(raw);
  if (!service) return std::unexpected(reason(error, "the Secret Service did not answer"));
  return service;
}

// The key among the Secret Service's unlocked items; with `create`, a new one
// in the default keyring when there is none. The player is never asked to
// unlock or make a keyring: a locked or missing one counts as no Secret Service.
std::expected<Key, std::string> service_key(bool create) {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  Held<GHashTable> attributes(secret_attributes_build(&key_schema(), "purpose", kPurpose, nullptr));
  GError* raw = nullptr;
  // Asks for all matches, not just the first, so a locked or unusable item cannot hide a good one.
  // The unlock flag is left out, which keeps the search from prompting.
  Held<GList> items(secret_service_search_sync(
      service->get(), &key_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
  Held<GError> error(raw);
  if (error) return std::unexpected(reason(error, "the Secret Service search failed"));
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    // Borrowed from the list, so it is not wrapped in a holder of its own.
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) continue;
    Held<SecretValue> value(secret_item_get_secret(item));
    if (!value) continue;
    // An item whose text is not a key is passed over and the search goes on; the first that parses
    // wins.
    if (auto key = key_from_hex(secret_value_get_text(value.get()))) return *key;
  }
  if (!create) return std::unexpected("the Secret Service holds no unlocked key for this data");

  // GLib expects an empty error slot at the start of a call, hence the reset before each one.
  raw = nullptr;
  Held<SecretCollection> collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, nullptr, &raw));
  error.reset(raw);
  if (!collection) return std::unexpected(reason(error, "the Secret Service has no default keyring"));
  if (secret_collection_get_locked(collection.get())) return std::unexpected("the default keyring is locked");
  auto key = random_key();
  if (!key) return key;
  const std::string hex = hex_of(*key);
  // The -1 tells libsecret to measure the text up to its terminator.
  Held<SecretValue> value(secret_value_new(hex.c_str(), -1, "text/plain"));
  raw = nullptr;
  // Replacing means an item with the same attributes in this keyring, such as one whose text did
  // not parse, is overwritten rather than joined by a second.
  Held<SecretItem> item(secret_item_create_sync(collection.get(), &key_schema(), attributes.get(), kItemLabel,
                                                value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  error.reset(raw);
  if (!item) return std::unexpected(reason(error, "the Secret Service did not store the key"));
  return key;
}

// ---- the key in a file of the user's own ---------------------------------------------------

std::expected<std::filesystem::path, std::string> key_file_path() {
  auto data = detail::xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected("no home folder for the key file");
  return *data / "velorum-keys" / "user-data.key";
}

// None when there is no key file yet.
std::expected<std::optional<Key>, std::string> read_key_file(const std::filesystem::path& file) {
  // Without waiting: the open of a pipe in its place would wait for a writer.
  Fd f(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A missing file is a successful "none", which lets key_of_file make one. Other failures stay
  // errors, including a symbolic link in its place, so an existing entry is not taken for absent.
  if (f.fd < 0 && errno == ENOENT) return std::nullopt;
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // name is changed meanwhile.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(path_error(file, errno));
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{}: not a key file of this user", file.string()));
  }
  Key key{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until 32
  // have come; zero means the file shrank after the size check.
  while (got < kKeySize) {
    const ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(fmt::format("{}: the key file ended early", file.string()));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// The key file's folder, made the user's alone (0700); the folders above it
// are made as the system makes folders.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.parent_path().string(), ec.message()));
  // An existing entry is accepted here and judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(path_error(folder, errno));
  struct stat st {};
  // Does not follow links, so a symbolic link to a folder fails the folder test.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(path_error(folder, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{}: not a folder of this user", folder.string()));
  }
  // An existing folder with mode 0755 has 055 left under the mask and is narrowed; 0700 leaves 0
  // and is untouched.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(path_error(folder, errno));
  return {};
}

std::expected<Key, std::string> key_of_file(const std::filesystem::path& file, bool create) {
  auto existing = read_key_file(file);
  if (!existing) return std::unexpected(existing.error());
  // The first star unwraps the result, the second the key that may be absent.
  if (*existing) return **existing;
  if (!create) return std::unexpected(fmt::format("{}: there is no key file", file.string()));

  if (auto made = make_private_folder(file.parent_path()); !made) return std::unexpected(made.error());
  auto key = random_key();
  if (!key) return key;
  // Written whole under a name of its own, then linked in: a key file is
  // never seen half written, and of two makers the first one's key stays.
  int fd = -1;
  auto tmp = detail::create_locked_temporary(file, 0600, fd);
  if (!tmp) return std::unexpected(tmp.error());
  Fd held(fd);
  // Flushed before the link, so that the final name does not reach the disk ahead of the key's
  // bytes.
  if (::write(held.fd, key->data(), kKeySize) != static_cast<ssize_t>(kKeySize) || ::fsync(held.fd) != 0) {
    // Saved at once, since the unlink may overwrite errno.
    const int code = errno;
    ::unlink(tmp->c_str());
    return std::unexpected(path_error(*tmp, code));
  }
  // Unlike a rename, link fails when the name exists, so a key that may already protect data is
  // never replaced.
  const int linked = ::link(tmp->c_str(), file.c_str());
  const int code = errno;
  ::unlink(tmp->c_str());
  if (linked != 0) {
    if (code != EEXIST) return std::unexpected(path_error(file, code));
    // Another process made its key first. Using that one, and dropping ours, keeps both processes'
    // data openable.
    auto theirs = read_key_file(file);
    if (!theirs) return std::unexpected(theirs.error());
    if (!*theirs) return std::unexpected(fmt::format("{}: the key file went away", file.string()));
    return **theirs;
  }
  Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the new directory entry durable. The key is already in place, so a failure here is not
  // reported.
  if (dir.fd >= 0) ::fsync(dir.fd);
  return key;
}

std::expected<Key, std::string> file_key(bool create) {
  auto file = key_file_path();
  if (!file) return std::unexpected(file.error());
  auto key = key_of_file(*file, create);
  // A maker killed before removing its temporary left a key beside the file
  // (a second link to it, or one never used); protecting, which may make the
  // file, also clears those.
  if (key && create) detail::remove_stale_temporaries(*file);
  return key;
}

// ---- sealing ---------------------------------------------------------------------------------

struct CipherFree {
  // Must outlive the context. In both users the library reference is declared before the context,
  // so the context is freed first.
  const detail::Crypto* c;
  void operator()(EVP_CIPHER_CTX* ctx) const { c->cipher_ctx_free(ctx); }
};

// For 5 bytes the result has 35: head at 0, nonce at 2, cipher text at 14 and tag at 19. GCM adds
// no padding, so the cipher text is as long as the input.
std::expected<std::string, std::string> seal(const Key& key, KeyPlace place, std::string_view bytes) {
  std::string out(kHeadSize + kNonceSize + bytes.size() + kTagSize, '\0');
  auto* head = reinterpret_cast<unsigned char*>(out.data());
  head[0] = kFormat;
  head[1] = static_cast<unsigned char>(place);
  unsigned char* nonce = head + kHeadSize;
  unsigned char* body = nonce + kNonceSize;
  const auto& c = detail::crypto();
  if (!c) return std::unexpected(c.error());
  // Drawn anew for each call, because GCM loses its protection when a nonce repeats under one key.
  if (c->rand_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
    return std::unexpected("the system gave no random bytes");
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(c->cipher_ctx_new(), CipherFree{&*c});
  int n = 0;
  // The update with a null output feeds the head in as authenticated but unencrypted data; it has
  // to come before the text.
  bool ok = ctx && c->encrypt_init(ctx.get(), c->aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            c->encrypt_update(ctx.get(), nullptr, &n, head, static_cast<int>(kHeadSize)) == 1;
  if (ok && !bytes.empty()) {
    ok = c->encrypt_update(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size())) == 1;
  }
  // The final call writes no bytes in GCM, so pointing it at the tag's place is harmless; the tag
  // can be fetched only after it.
  ok = ok && c->encrypt_final(ctx.get(), body + bytes.size(), &n) == 1 &&
       c->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + bytes.size()) == 1;
  if (!ok) return std::unexpected("the data could not be encrypted");
  return out;
}

// Needs at least 30 bytes, which unprotect_for_user checks first; with fewer, the size below would
// wrap round to a huge number.
std::expected<std::string, std::string> open_sealed(const Key& key, std::string_view sealed) {
  const auto* head = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = head + kHeadSize;
  const unsigned char* body = nonce + kNonceSize;
  const std::size_t size = sealed.size() - kHeadSize - kNonceSize - kTagSize;
  std::string out(size, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  std::array<unsigned char, kTagSize> tag{};
  std::copy(body + size, body + size + kTagSize, tag.begin());
  const auto& c = detail::crypto();
  if (!c) return std::unexpected(c.error());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(c->cipher_ctx_new(), CipherFree{&*c});
  int n = 0;
  bool ok = ctx && c->decrypt_init(ctx.get(), c->aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            c->decrypt_update(ctx.get(), nullptr, &n, head, static_cast<int>(kHeadSize)) == 1;
  // What is decrypted here is not yet verified; it leaves the function only if the final call
  // accepts the tag.
  if (ok && size > 0) ok = c->decrypt_update(ctx.get(), plain, &n, body, static_cast<int>(size)) == 1;
  // The expected tag must be set before the final call, which does the comparison.
  ok = ok && c->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
       c->decrypt_final(ctx.get(), plain + size, &n) == 1;
  // A wrong key and altered bytes both fail the tag check and cannot be told apart.
  if (!ok) return std::unexpected("the protected data does not open with this user's key");
  return out;
}

}  // namespace

// A Secret Service failure is not reported by itself: the key file is tried next, and only its
// error reaches the caller.
std::expected<std::string, std::string> protect_for_user(std::string_view bytes) {
  const std::lock_guard lock(key_lock());
  if (auto key = service_key(true)) return seal(*key, KeyPlace::SecretService, bytes);
  auto key = file_key(true);
  if (!key) return std::unexpected(fmt::format("no key to protect the data with: {}", key.error()));
  return seal(*key, KeyPlace::KeyFile, bytes);
}

std::expected<std::string, std::string> unprotect_for_user(std::string_view protected_bytes) {
  // The length is tested first, so reading bytes 0 and 1 is valid even when the input is empty.
  if (protected_bytes.size() < kHeadSize + kNonceSize + kTagSize ||
      static_cast<unsigned char>(protected_bytes[0]) != kFormat) {
    return std::unexpected("the data is not in the protected form");
  }
  const auto place = static_cast<KeyPlace>(protected_bytes[1]);
  if (place != KeyPlace::SecretService && place != KeyPlace::KeyFile) {
    return std::unexpected("the data is not in the protected form");
  }
  const std::lock_guard lock(key_lock());
  // Never creates: a new key could not open data sealed under an earlier one.
  auto key = place == KeyPlace::SecretService ? service_key(false) : file_key(false);
  if (!key) return std::unexpected(fmt::format("the key of the protected data is not at hand: {}", key.error()));
  return open_sealed(*key, protected_bytes);
}

}  // namespace velorum::platform
