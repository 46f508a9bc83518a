/*
 * Computes SHA-256 digests piece by piece through the Windows CNG library. All hashes share one
 * algorithm provider, while each object owns a state with its own hash handle. An update reports
 * no error itself: the first failure stays in the state, later updates do nothing, and finish
 * returns it. Finishing also resets the object for the next message.
 */
#include "platform/sha256.h"

#include <windows.h>
// bcrypt.h needs the types windows.h defines.
#include <bcrypt.h>

#include <utility>

#include <fmt/format.h>

#include "platform/windows/status.h"

namespace velorum::platform {

namespace {

struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

// One provider handle for the process; opening it is the costly part.
const Provider& sha256_provider() {
  // The static is initialized once even when threads race here. A failed open is kept as well, so
  // every later state starts out failed with that status.
  static const Provider provider = [] {
    Provider p;
    p.status = ::BCryptOpenAlgorithmProvider(&p.handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_HASH_REUSABLE_FLAG);
    return p;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The first failure since the hash started; it makes the digest unusable.
  NTSTATUS failure = 0;

  State() {
    const Provider& provider = sha256_provider();
    failure = provider.status;
    if (BCRYPT_SUCCESS(failure))
      failure = ::BCryptCreateHash(provider.handle, &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG);
  }
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Once a failure is stored, no later status can replace or clear it.
  void check(NTSTATUS status) {
    if (BCRYPT_SUCCESS(failure)) failure = status;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (!BCRYPT_SUCCESS(state_->failure)) return;
  auto* p = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
  std::size_t left = bytes.size();
  while (left > 0 && BCRYPT_SUCCESS(state_->failure)) {
    // BCryptHashData takes a 32-bit length, so input goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    ULONG chunk = left > 0x40000000 ? 0x40000000 : static_cast<ULONG>(left);
    state_->check(::BCryptHashData(state_->hash, p, chunk, 0));
    p += chunk;
    left -= chunk;
  }
}

void Sha256::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

std::expected<Sha256::Digest, std::string> Sha256::finish() {
  Digest out{};
  // Finishing a hash created as reusable also resets its handle, so success needs no new state.
  if (BCRYPT_SUCCESS(state_->failure))
    state_->check(::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
  NTSTATUS failure = std::exchange(state_->failure, 0);
  if (!BCRYPT_SUCCESS(failure)) {
    // Start over with a fresh hash, as after a successful finish.
    state_ = std::make_unique<State>();
    return std::unexpected(fmt::format("SHA-256: {}", win::nt_status_error(failure).text()));
  }
  return out;
}

}  // namespace velorum::platform
