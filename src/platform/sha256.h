#pragma once
// Incremental SHA-256 over the OS's crypto provider.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velorum::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // Ends the hash; the object starts over afterwards. A failure of the crypto
  // provider at any step since the last start is reported here, as the
  // system's error text, never as a digest.
  std::expected<Digest, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velorum::platform
