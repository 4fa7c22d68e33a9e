#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace structpf {

// The SHA-256 (FIPS 180-4) of the bytes, by OpenSSL, in lowercase hex.
std::string Sha256Hex(std::string_view bytes);

// The same, of bytes that come in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // Of every byte given so far; once only.
  std::string Hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace structpf
