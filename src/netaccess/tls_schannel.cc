// Windows' own TLS (Schannel) behind libcurl. Its certificate checks use the
// Windows store, where filtering services install their roots, unless the
// program hands curl a pool of its own.
#include <curl/curl.h>

// winsock2.h before windows.h; security.h needs SECURITY_WIN32.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "netaccess/tls.h"
#include "platform/wide_win.h"

namespace quorvel::tls {

// Schannel offers no handshake callbacks: the transport takes the
// connection (or the proxy's tunnel) being up as the handshake's start.
void watchHandshakes(CURL*, Handshake*) {}

void configure(CURL* h) {
  // Certificates minted by a filtering proxy rarely name a reachable
  // revocation point; a strict check would fail every site for its users.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

namespace {

// X509_UNICODE_NAME turns every string type of the name into UTF-16.
std::string attrText(const CERT_RDN_ATTR& a) {
  const auto* w = reinterpret_cast<const wchar_t*>(a.Value.pbData);
  size_t len = a.Value.cbData / sizeof(wchar_t);
  while (len > 0 && w[len - 1] == L'\0') --len;
  return platform::utf8FromWide(std::wstring_view(w, len));
}

// Protocol bits of TLS 1.0 and 1.1 and everything older; anything above is 1.2 or later.
constexpr DWORD kBelowTls12 = 0x3FF;

std::string issuerOf(PCCERT_CONTEXT cert) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, cert->pCertInfo->Issuer.pbData,
                          cert->pCertInfo->Issuer.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size) &&
      name) {
    std::vector<std::string> orgs;
    std::string cn;
    bool haveCN = false;
    for (DWORD i = 0; i < name->cRDN; ++i) {
      const CERT_RDN& rdn = name->rgRDN[i];
      for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
        const CERT_RDN_ATTR& a = rdn.rgRDNAttr[j];
        if (!a.pszObjId) continue;
        if (std::strcmp(a.pszObjId, szOID_ORGANIZATION_NAME) == 0) {
          orgs.push_back(attrText(a));
        } else if (std::strcmp(a.pszObjId, szOID_COMMON_NAME) == 0 && !haveCN) {
          cn = attrText(a);
          haveCN = true;
        }
      }
    }
    LocalFree(name);
    return issuerText(orgs, cn);
  }
  return issuerText({}, "");
}

// Subject alternative names only, as browsers match them; `first` gets the
// first DNS name that is no wildcard.
bool namesHost(PCCERT_CONTEXT cert, const std::string& host, std::string& first) {
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* alt = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &alt, &size) ||
      !alt)
    return false;
  bool match = false;
  for (DWORD i = 0; i < alt->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& e = alt->rgAltEntry[i];
    if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName) {
      std::string name = platform::utf8FromWide(e.pwszDNSName);
      if (first.empty() && !name.empty() && name[0] != '*') first = name;
      match = match || dnsNameMatches(name, host);
    } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      char text[64] = {};
      int family = e.IPAddress.cbData == 4 ? AF_INET : e.IPAddress.cbData == 16 ? AF_INET6 : 0;
      if (family && inet_ntop(family, e.IPAddress.pbData, text, sizeof text)) match = match || host == text;
    }
  }
  LocalFree(alt);
  return match;
}

}  // namespace

namespace {

// Once a connect-only transfer has ended libcurl no longer hands out its
// security context, but the chain it gathered for CURLOPT_CERTINFO stays,
// the server's own certificate first, in PEM under "Cert:".
PCCERT_CONTEXT leafFromCertInfo(CURL* h) {
  struct curl_certinfo* ci = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &ci) != CURLE_OK || !ci || ci->num_of_certs < 1) return nullptr;
  for (curl_slist* s = ci->certinfo[0]; s; s = s->next) {
    if (std::strncmp(s->data, "Cert:", 5) != 0) continue;
    const char* pem = s->data + 5;
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr) || n == 0) return nullptr;
    std::vector<BYTE> der(n);
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr)) return nullptr;
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), n);
  }
  return nullptr;
}

}  // namespace

PresentedCertificate presentedCertificate(CURL* h, const std::string& host) {
  PresentedCertificate p;
  PCCERT_CONTEXT cert = leafFromCertInfo(h);
  if (!cert) return p;
  p.seen = true;
  p.issuer = issuerOf(cert);
  p.namesHost = namesHost(cert, host, p.name);
  CertFreeCertificateContext(cert);
  return p;
}

PeerInfo peerInfo(CURL* h) {
  PeerInfo p;
  const curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals)
    return p;
  auto* ctx = static_cast<CtxtHandle*>(info->internals);
  p.tls = true;
  SecPkgContext_ConnectionInfo conn{};
  // Schannel may have negotiated below what curl asked for (older systems
  // and some emulations ignore the floor), so the program checks itself; a
  // version it cannot learn is not trusted either.
  p.versionOK = QueryContextAttributesW(ctx, SECPKG_ATTR_CONNECTION_INFO, &conn) == SEC_E_OK &&
                (conn.dwProtocol & ~kBelowTls12) != 0;
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert) return p;
  p.hasCertificate = true;
  p.issuer = issuerOf(cert);
  CertFreeCertificateContext(cert);
  return p;
}

namespace {

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whitespace is skipped; anything else that is not base64 spoils the block.
bool base64Decode(std::string_view in, std::string& out) {
  out.clear();
  unsigned acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (unsigned char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    int v = base64Value(c);
    if (v < 0 || pad) return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return pad <= 2;
}

std::string base64Lines(const unsigned char* d, size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = d[i] << 16;
    if (i + 1 < n) v |= d[i + 1] << 8;
    if (i + 2 < n) v |= d[i + 2];
    flat += abc[(v >> 18) & 63];
    flat += abc[(v >> 12) & 63];
    flat += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    flat += i + 2 < n ? abc[v & 63] : '=';
  }
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 64) {
    out.append(flat, i, 64);
    out += '\n';
  }
  return out;
}

// Length of the outer DER element, so the trust settings OpenSSL appends to a
// TRUSTED CERTIFICATE are left out. 0 when the header is malformed.
size_t derLength(const std::string& der) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return 0;
  unsigned char l = static_cast<unsigned char>(der[1]);
  if (l < 0x80) return 2u + l <= der.size() ? 2u + l : 0;
  size_t bytes = l & 0x7F;
  if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return 0;
  size_t len = 0;
  for (size_t i = 0; i < bytes; ++i) len = (len << 8) | static_cast<unsigned char>(der[2 + i]);
  size_t total = 2 + bytes + len;
  return total <= der.size() ? total : 0;
}

}  // namespace

std::string certificatePool(std::string_view pemText, int& count) {
  count = 0;
  std::string out;
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  size_t pos = 0;
  while ((pos = pemText.find(kBegin, pos)) != std::string_view::npos) {
    size_t labelStart = pos + kBegin.size();
    size_t labelEnd = pemText.find("-----", labelStart);
    if (labelEnd == std::string_view::npos) break;
    std::string_view label = pemText.substr(labelStart, labelEnd - labelStart);
    size_t bodyStart = labelEnd + 5;
    std::string endLine = std::string(kEnd) + std::string(label) + "-----";
    size_t bodyEnd = pemText.find(endLine, bodyStart);
    if (label.find('\n') != std::string_view::npos || bodyEnd == std::string_view::npos) {
      pos = bodyStart;
      continue;
    }
    // A block that lacks its END line ends where the next one begins; the
    // next block's END must not close it and take that block with it.
    size_t nextBegin = pemText.find(kBegin, bodyStart);
    if (nextBegin < bodyEnd) {
      pos = nextBegin;
      continue;
    }
    pos = bodyEnd + endLine.size();
    if (label != "CERTIFICATE" && label != "TRUSTED CERTIFICATE" && label != "X509 CERTIFICATE") continue;
    std::string der;
    if (!base64Decode(pemText.substr(bodyStart, bodyEnd - bodyStart), der)) continue;
    size_t len = derLength(der);
    if (len == 0 || (label != "TRUSTED CERTIFICATE" && len != der.size())) continue;
    PCCERT_CONTEXT c = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(len));
    if (!c) continue;
    CertFreeCertificateContext(c);
    out += "-----BEGIN CERTIFICATE-----\n";
    out += base64Lines(reinterpret_cast<const unsigned char*>(der.data()), len);
    out += "-----END CERTIFICATE-----\n";
    ++count;
  }
  return out;
}

}  // namespace quorvel::tls
