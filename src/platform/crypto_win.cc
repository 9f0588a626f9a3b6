#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.h"

namespace quorvel::platform {

namespace {
bool succeeded(NTSTATUS s) { return s >= 0; }
}  // namespace

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && !succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return "";
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return "";
  std::string out;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The key is copied by CreateHash, so its buffer need not outlive the call.
  std::string k(key);
  if (succeeded(BCryptCreateHash(alg, &hash, nullptr, 0, reinterpret_cast<PUCHAR>(k.data()),
                                 static_cast<ULONG>(k.size()), 0))) {
    std::string d(data);
    unsigned char md[32];
    if (succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(d.data()), static_cast<ULONG>(d.size()), 0)) &&
        succeeded(BCryptFinishHash(hash, md, sizeof md, 0)))
      out.assign(reinterpret_cast<const char*>(md), sizeof md);
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

}  // namespace quorvel::platform
