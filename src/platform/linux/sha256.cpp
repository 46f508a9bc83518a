#include "platform/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

namespace velorum::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // False from the first failure until the next start: the digest is unusable.
  bool ok = false;
  unsigned long failure = 0;

  State() { start(); }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void start() {
    ok = true;
    failure = 0;
    check(ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1);
  }
  void check(bool done) {
    if (ok && !done) {
      ok = false;
      failure = ERR_get_error();
    }
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (state_->ok) state_->check(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1);
}

void Sha256::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

std::expected<Sha256::Digest, std::string> Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  if (state_->ok) state_->check(EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1 && len == out.size());
  bool ok = state_->ok;
  unsigned long failure = state_->failure;
  state_->start();
  if (!ok) {
    const char* reason = failure ? ERR_reason_error_string(failure) : nullptr;
    return std::unexpected(fmt::format("SHA-256: {}", reason ? reason : "the crypto library failed"));
  }
  return out;
}

}  // namespace velorum::platform
