#pragma once
// libcrypto's entry points that the hashing and the protected data call,
// bound on first use: the first screen needs neither.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <expected>
#include <string>

namespace velorum::platform::detail {

struct Crypto {
  decltype(&::ERR_get_error) get_error = nullptr;
  decltype(&::ERR_reason_error_string) reason_error_string = nullptr;
  decltype(&::RAND_bytes) rand_bytes = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&::EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl = nullptr;
  decltype(&::EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&::EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&::EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&::EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&::EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final = nullptr;
};

// The library with every entry point bound, or why it could not be loaded.
const std::expected<Crypto, std::string>& crypto();

}  // namespace velorum::platform::detail
