/*
 * Provides random bytes, HMAC-SHA256 and an AES-256-GCM record cipher through OpenSSL. The
 * cipher's constructor prepares one decryption context that open() reuses for each record, while
 * seal() creates and frees its own. Since open() changes that shared context, one RecordCipher
 * must not open records on two threads at once.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "platform/crypto.h"

namespace quorvel::platform {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // For n = 0 the generator is not called and the result is empty, so "" means failure only when n
  // is above 0.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return "";
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &len))
    return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

namespace {

constexpr int kTagBytes = 16;
const unsigned char kKey[32] = {1};
const unsigned char kNonce[12] = {2};

EVP_CIPHER_CTX* ctxOf(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

}  // namespace

RecordCipher::RecordCipher() {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // The final 0 selects decryption. The key is set up once here, so open() has only the nonce to
  // set. state_ takes the context only on success; otherwise it is freed and ok() stays false.
  if (c && EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, kKey, kNonce, 0) == 1) state_ = c;
  else if (c) EVP_CIPHER_CTX_free(c);
}

RecordCipher::~RecordCipher() {
  if (state_) EVP_CIPHER_CTX_free(ctxOf(state_));
}

bool RecordCipher::ok() const { return state_ != nullptr; }

std::string RecordCipher::seal(std::string_view plain) {
  if (!state_) return "";
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return "";
  std::string out(plain.size() + kTagBytes, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // GCM adds no padding, so 100 bytes of plaintext give 100 of ciphertext, with the tag at offset
  // 100 and 116 bytes in all. The tag exists only after the final step, hence the order.
  bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, kKey, kNonce) == 1 &&
            EVP_EncryptUpdate(c, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c, o + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagBytes, o + plain.size()) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok ? out : "";
}

// Plaintext is written to out before the tag is checked in the final step, so after false the
// contents of out must not be used.
bool RecordCipher::open(std::string_view sealed, char* out) {
  // A shorter input cannot hold a tag, and the subtraction below would wrap. Exactly 16 bytes is a
  // sealed empty record.
  if (!state_ || sealed.size() < kTagBytes) return false;
  EVP_CIPHER_CTX* c = ctxOf(state_);
  int body = static_cast<int>(sealed.size() - kTagBytes);
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out);
  auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  // As a secure connection does for each record: a fresh nonce (here the same), the body, the tag.
  return EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, kNonce) == 1 &&
         EVP_DecryptUpdate(c, o, &len, in, body) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<unsigned char*>(in + body)) == 1 &&
         EVP_DecryptFinal_ex(c, o + len, &fin) == 1;
}

}  // namespace quorvel::platform
