#pragma once

#include <string>
#include <string_view>

namespace structpf {

// The SHA-256 (FIPS 180-4) of the bytes, by OpenSSL, in lowercase hex.
std::string Sha256Hex(std::string_view bytes);

}  // namespace structpf
