#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>
// Older mingw-w64 headers lack this pseudo-handle; Windows 10 and Wine know it.
#ifndef BCRYPT_SHA256_ALG_HANDLE
#define BCRYPT_SHA256_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x00000041)
#endif

namespace velorum::platform {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() { ::BCryptCreateHash(BCRYPT_SHA256_ALG_HANDLE, &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG); }
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  auto* p = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
  std::size_t left = bytes.size();
  while (left > 0) {
    ULONG chunk = left > 0x40000000 ? 0x40000000 : static_cast<ULONG>(left);
    ::BCryptHashData(state_->hash, p, chunk, 0);
    p += chunk;
    left -= chunk;
  }
}

void Sha256::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

Sha256::Digest Sha256::finish() {
  Digest out{};
  ::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  return out;
}

}  // namespace velorum::platform
