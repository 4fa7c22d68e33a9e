/*
 * Hashes bytes through OpenSSL's EVP interface, turning a failed call into an exception; Sha256Hex
 * is one Update and one Hex on a fresh Sha256.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace structpf {
namespace {

[[noreturn]] void Unavailable() { throw std::runtime_error("SHA-256 is not available from OpenSSL"); }

}  // namespace

struct Sha256::Context {
  // Null when OpenSSL cannot allocate it, which the constructor checks before use.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
    Unavailable();
  }
}

// Defined here, where Context is complete, as unique_ptr needs to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) != 1) {
    Unavailable();
  }
}

std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), digest, &size) != 1) {
    Unavailable();
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  // High four bits first, so the byte 0xa3 becomes "a3".
  for (unsigned int i = 0; i < size; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0xf];
  }
  return text;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Hex();
}

}  // namespace structpf
