#include "platform/sha256.h"

#include <fmt/format.h>

#include "platform/linux/crypto_library.h"

namespace velorum::platform {

struct Sha256::State {
  const detail::Crypto* c = detail::crypto() ? &*detail::crypto() : nullptr;
  EVP_MD_CTX* ctx = c ? c->md_ctx_new() : nullptr;
  // False from the first failure until the next start: the digest is unusable.
  bool ok = false;
  unsigned long failure = 0;

  State() { start(); }
  ~State() {
    if (c) c->md_ctx_free(ctx);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void start() {
    ok = true;
    failure = 0;
    check(ctx != nullptr && c->digest_init(ctx, c->sha256(), nullptr) == 1);
  }
  void check(bool done) {
    if (ok && !done) {
      ok = false;
      failure = c ? c->get_error() : 0;
    }
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (state_->ok) state_->check(state_->c->digest_update(state_->ctx, bytes.data(), bytes.size()) == 1);
}

void Sha256::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

std::expected<Sha256::Digest, std::string> Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  if (state_->ok) {
    state_->check(state_->c->digest_final(state_->ctx, out.data(), &len) == 1 && len == out.size());
  }
  bool ok = state_->ok;
  unsigned long failure = state_->failure;
  state_->start();
  if (!ok) {
    if (!detail::crypto()) return std::unexpected(fmt::format("SHA-256: {}", detail::crypto().error()));
    const char* reason = failure ? detail::crypto()->reason_error_string(failure) : nullptr;
    return std::unexpected(fmt::format("SHA-256: {}", reason ? reason : "the crypto library failed"));
  }
  return out;
}

}  // namespace velorum::platform
