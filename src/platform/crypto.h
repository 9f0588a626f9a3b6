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

// AES-256-GCM, the cipher secure connections most often agree on, through
// the same library the program's own connections use: what the local
// ceiling (speed/ceiling.h) times. One key and nonce for every record: the
// records are the program's own zeros, never a secret.
class RecordCipher {
 public:
  RecordCipher();
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;
  bool ok() const;
  // A record of plain.size() bytes sealed: the ciphertext and its 16-byte
  // tag; "" on failure.
  std::string seal(std::string_view plain);
  // Opens a sealed record into out (at least its size less 16 bytes).
  // False when the tag does not match or the library fails.
  bool open(std::string_view sealed, char* out);

 private:
  void* state_ = nullptr;
};

}  // namespace quorvel::platform
