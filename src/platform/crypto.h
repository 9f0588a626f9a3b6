// The two cryptographic primitives the history needs: random bytes for a
// secret and a keyed hash. OpenSSL on POSIX (crypto_posix.cc), the system's
// CNG (BCrypt) on Windows (crypto_win.cc), whose build carries no OpenSSL.
// Both functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::platform {

// n bytes from the system's cryptographic generator; "" when it fails.
std::string randomBytes(size_t n);

// HMAC-SHA256 of data under key: 32 raw bytes; "" when it fails.
std::string hmacSha256(std::string_view key, std::string_view data);

}  // namespace quorvel::platform
