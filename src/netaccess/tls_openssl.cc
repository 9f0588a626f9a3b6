#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "netaccess/tls.h"

namespace quorvel::tls {

void configure(CURL*) {}

namespace {

Handshake* watchOf(const SSL* ssl) { return static_cast<Handshake*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))); }

void onHandshakeInfo(const SSL* ssl, int where, int ret) {
  auto* watch = watchOf(ssl);
  if (!watch) return;
  auto now = std::chrono::steady_clock::now();
  if ((where & SSL_CB_HANDSHAKE_START) && watch->started == std::chrono::steady_clock::time_point{})
    watch->started = now;
  bool fatal = (where & SSL_CB_ALERT) && (ret >> 8) == SSL3_AL_FATAL;
  // Only the server's alert says why it refused; one we send says why we did.
  if (fatal && (where & SSL_CB_READ) && watch->alert < 0) watch->alert = ret & 0xFF;
  if (((where & SSL_CB_HANDSHAKE_DONE) || fatal) && watch->started != std::chrono::steady_clock::time_point{} &&
      watch->ended == std::chrono::steady_clock::time_point{})
    watch->ended = now;
}

std::string issuerOf(X509* cert);

std::string firstDNSName(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return "";
  std::string out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type != GEN_DNS) continue;
    const unsigned char* data = ASN1_STRING_get0_data(n->d.dNSName);
    int len = ASN1_STRING_length(n->d.dNSName);
    if (data && len > 0 && data[0] != '*') out.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Called for each certificate of the chain as OpenSSL verifies it; the
// leaf is read once, whatever the verdict, which stays OpenSSL's.
int onVerify(int ok, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Handshake* watch = ssl ? watchOf(ssl) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (watch && leaf && !watch->leaf.seen) {
    watch->leaf.seen = true;
    watch->leaf.issuer = issuerOf(leaf);
    const std::string& host = watch->host;
    // Subject alternative names only, as browsers match them: a name only in
    // the common name does not count.
    if (X509_check_ip_asc(leaf, host.c_str(), 0) == 1) watch->leaf.namesHost = true;
    else watch->leaf.namesHost =
             X509_check_host(leaf, host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1;
    watch->leaf.name = firstDNSName(leaf);
    ERR_clear_error();
  }
  return ok;
}

CURLcode onNewContext(CURL*, void* sslctx, void* watch) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set_app_data(ctx, watch);
  SSL_CTX_set_info_callback(ctx, onHandshakeInfo);
  // libcurl chose the verify mode already; only the callback is added.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), onVerify);
  return CURLE_OK;
}

}  // namespace

void watchHandshakes(CURL* h, Handshake* watch) {
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onNewContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, watch);
}

// The verify callback reads every certificate OpenSSL sees, so no second
// handshake is needed on this backend.
PresentedCertificate presentedCertificate(CURL*, const std::string&) { return {}; }

namespace {

std::string entryText(X509_NAME_ENTRY* e) {
  ASN1_STRING* d = X509_NAME_ENTRY_get_data(e);
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, d);
  if (n < 0) return "";
  std::string s(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return s;
}

std::string issuerOf(X509* cert) {
  X509_NAME* issuer = X509_get_issuer_name(cert);
  std::vector<std::string> orgs;
  std::string cn;
  bool haveCN = false;
  for (int i = 0; i < X509_NAME_entry_count(issuer); ++i) {
    X509_NAME_ENTRY* e = X509_NAME_get_entry(issuer, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    if (nid == NID_organizationName) orgs.push_back(entryText(e));
    else if (nid == NID_commonName && !haveCN) {
      cn = entryText(e);
      haveCN = true;
    }
  }
  return issuerText(orgs, cn);
}

}  // namespace

PeerInfo peerInfo(CURL* h) {
  PeerInfo p;
  const curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
    return p;
  SSL* ssl = static_cast<SSL*>(info->internals);
  p.tls = true;
  p.versionOK = SSL_version(ssl) >= TLS1_2_VERSION;
  // The chain's first certificate is the server's own.
  std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl), X509_free);
  if (!cert) return p;
  p.hasCertificate = true;
  p.issuer = issuerOf(cert.get());
  return p;
}

std::string certificatePool(std::string_view pemText, int& count) {
  count = 0;
  std::string out;
  // Each block is parsed on its own, so a broken one does not hide the rest.
  size_t at = 0;
  for (;;) {
    size_t begin = pemText.find("-----BEGIN ", at);
    if (begin == std::string_view::npos) break;
    size_t endMark = pemText.find("-----END ", begin);
    if (endMark == std::string_view::npos) break;
    // A block that lacks its END line ends where the next one begins; the
    // next block's END must not close it and take that block with it.
    size_t nextBegin = pemText.find("-----BEGIN ", begin + 1);
    if (nextBegin < endMark) {
      at = nextBegin;
      continue;
    }
    size_t close = pemText.find("-----", endMark + 9);
    if (close == std::string_view::npos) break;
    at = close + 5;
    std::string_view block = pemText.substr(begin, at - begin);
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())),
                                                 BIO_free);
    if (!in) continue;
    std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr), X509_free);
    if (!x) continue;
    std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), BIO_free);
    if (mem && PEM_write_bio_X509(mem.get(), x.get()) == 1) {
      char* buf = nullptr;
      long n = BIO_get_mem_data(mem.get(), &buf);
      out.append(buf, static_cast<size_t>(n));
      ++count;
    }
  }
  ERR_clear_error();
  return out;
}

}  // namespace quorvel::tls
