/*
 * Loads libcrypto at run time and gives out one table of its entry points. The first call of
 * crypto() does the loading; the outcome, table or error text, is kept for the rest of the
 * process, and callers get a reference to it. They must check for the error before calling through
 * the table.
 */
#include "platform/linux/crypto_library.h"

#include "platform/shared_library.h"

namespace velorum::platform::detail {

const std::expected<Crypto, std::string>& crypto() {
  // Initialised once even when threads arrive together. A failed load is kept as well, so later
  // calls return the same error without trying again.
  static const std::expected<Crypto, std::string> loaded = []() -> std::expected<Crypto, std::string> {
    auto library = SharedLibrary::open("libcrypto.so.3");
    if (!library) return std::unexpected("the crypto library could not be loaded: " + library.error());
    Crypto c;
    // The chain stops at the first name that does not bind, and the table is then given up whole.
    const bool bound =
        library->bind(c.get_error, "ERR_get_error") &&
        library->bind(c.reason_error_string, "ERR_reason_error_string") && library->bind(c.rand_bytes, "RAND_bytes") &&
        library->bind(c.sha256, "EVP_sha256") && library->bind(c.md_ctx_new, "EVP_MD_CTX_new") &&
        library->bind(c.md_ctx_free, "EVP_MD_CTX_free") && library->bind(c.digest_init, "EVP_DigestInit_ex") &&
        library->bind(c.digest_update, "EVP_DigestUpdate") && library->bind(c.digest_final, "EVP_DigestFinal_ex") &&
        library->bind(c.aes_256_gcm, "EVP_aes_256_gcm") && library->bind(c.cipher_ctx_new, "EVP_CIPHER_CTX_new") &&
        library->bind(c.cipher_ctx_free, "EVP_CIPHER_CTX_free") &&
        library->bind(c.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl") &&
        library->bind(c.encrypt_init, "EVP_EncryptInit_ex") && library->bind(c.encrypt_update, "EVP_EncryptUpdate") &&
        library->bind(c.encrypt_final, "EVP_EncryptFinal_ex") && library->bind(c.decrypt_init, "EVP_DecryptInit_ex") &&
        library->bind(c.decrypt_update, "EVP_DecryptUpdate") && library->bind(c.decrypt_final, "EVP_DecryptFinal_ex");
    if (!bound)
      return std::unexpected(
          std::string("the crypto library could not be loaded: libcrypto.so.3 lacks an entry point"));
    return c;
  }();
  return loaded;
}

}  // namespace velorum::platform::detail
