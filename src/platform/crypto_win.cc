/*
 * Provides random bytes, HMAC-SHA256 and an AES-256-GCM record cipher through Windows CNG. The
 * cipher's constructor opens the provider and makes the key, and both live in a CipherState behind
 * state_ until the destructor. seal() and open() check their input and lay out the record, then
 * share gcm() for the work.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.h"

namespace quorvel::platform {

namespace {
// Negative NTSTATUS values are warnings and errors; zero and above are success or information.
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
  // The HMAC flag makes this a keyed hash; without it the key passed to BCryptCreateHash would not
  // be used for an HMAC.
  if (!succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return "";
  std::string out;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The key is copied by CreateHash, so its buffer need not outlive the call.
  std::string k(key);
  if (succeeded(BCryptCreateHash(alg, &hash, nullptr, 0, reinterpret_cast<PUCHAR>(k.data()),
                                 static_cast<ULONG>(k.size()), 0))) {
    // CNG takes a pointer to non-const bytes, so the data is passed from a writable copy.
    std::string d(data);
    unsigned char md[32];
    if (succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(d.data()), static_cast<ULONG>(d.size()), 0)) &&
        succeeded(BCryptFinishHash(hash, md, sizeof md, 0)))
      out.assign(reinterpret_cast<const char*>(md), sizeof md);
    // The hash object goes before the provider it was created from.
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

namespace {

constexpr ULONG kTagBytes = 16;

struct CipherState {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
};

CipherState* stateOf(void* p) { return static_cast<CipherState*>(p); }

// Handles one record in either direction. out needs room for len bytes, and tag points to 16 bytes
// that encryption writes and decryption compares.
bool gcm(CipherState* st, bool encrypt, PUCHAR in, ULONG len, PUCHAR out, PUCHAR tag) {
  UCHAR nonce[12] = {2};
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // Clears the structure and fills in its size and version, so it must come before the fields are
  // set.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = sizeof nonce;
  info.pbTag = tag;
  info.cbTag = kTagBytes;
  ULONG done = 0;
  // The separate IV argument stays null because the nonce travels in info. On decryption a tag
  // that does not match gives a failing status, and so false.
  NTSTATUS s = encrypt ? BCryptEncrypt(st->key, in, len, &info, nullptr, 0, out, len, &done, 0)
                       : BCryptDecrypt(st->key, in, len, &info, nullptr, 0, out, len, &done, 0);
  return succeeded(s) && done == len;
}

}  // namespace

RecordCipher::RecordCipher() {
  auto* st = new CipherState;
  UCHAR key[32] = {1};
  wchar_t mode[] = BCRYPT_CHAIN_MODE_GCM;
  // The order matters: the chaining mode is set on the provider first, so that the key made from
  // it works in GCM. The chain stops at the first failure.
  if (succeeded(BCryptOpenAlgorithmProvider(&st->alg, BCRYPT_AES_ALGORITHM, nullptr, 0)) &&
      succeeded(BCryptSetProperty(st->alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode), sizeof mode, 0)) &&
      succeeded(BCryptGenerateSymmetricKey(st->alg, &st->key, nullptr, 0, key, sizeof key, 0))) {
    state_ = st;
    return;
  }
  // Making the key is the last step of the chain, so after a failure only the provider can be
  // open.
  if (st->alg) BCryptCloseAlgorithmProvider(st->alg, 0);
  delete st;
}

RecordCipher::~RecordCipher() {
  auto* st = stateOf(state_);
  if (!st) return;
  // The key is destroyed before its provider is closed, the reverse of how they were made.
  BCryptDestroyKey(st->key);
  BCryptCloseAlgorithmProvider(st->alg, 0);
  delete st;
}

bool RecordCipher::ok() const { return state_ != nullptr; }

std::string RecordCipher::seal(std::string_view plain) {
  if (!state_) return "";
  std::string in(plain);
  // The tag follows the ciphertext: a plaintext of 100 bytes gives 116, with the tag at offset
  // 100.
  std::string out(plain.size() + kTagBytes, '\0');
  auto* o = reinterpret_cast<PUCHAR>(out.data());
  if (!gcm(stateOf(state_), true, reinterpret_cast<PUCHAR>(in.data()), static_cast<ULONG>(in.size()), o,
           o + plain.size()))
    return "";
  return out;
}

bool RecordCipher::open(std::string_view sealed, char* out) {
  // An input under 16 bytes has no room for a tag, and its body length would wrap below zero.
  if (!state_ || sealed.size() < kTagBytes) return false;
  ULONG body = static_cast<ULONG>(sealed.size() - kTagBytes);
  // CNG takes the buffers as writable; it does not write the input.
  auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(sealed.data()));
  return gcm(stateOf(state_), false, in, body, reinterpret_cast<PUCHAR>(out), in + body);
}

}  // namespace quorvel::platform
