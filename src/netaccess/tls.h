// What the program needs from the TLS library behind libcurl, kept to one
// small file per backend (tls_openssl.cc on Linux, tls_schannel.cc on
// Windows): the server certificate's issuer, the negotiated version check,
// backend options, and the trusted-certificate pool from a PEM file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;

namespace quorvel::tls {

// Options a backend needs on every transfer (for example best-effort
// revocation checks where filtering proxies mint certificates).
void configure(CURL* h);

// The server's own certificate as a handshake presented it, whether or not
// it verified: what tells a filter whose root is not installed (it re-signs
// each site under that site's name) from a login portal (one certificate for
// its own name on every site).
struct PresentedCertificate {
  bool seen = false;      // the handshake got as far as the server's certificate
  std::string issuer;     // the leaf's issuer, formed as issuerText forms it
  bool namesHost = false; // a subject alternative name matches the requested host, as a browser matches it
  std::string name;       // its first DNS name that is no wildcard ("" when none): a login portal's own host
};

// What the TLS library's callbacks saw, for backends that can tell (OpenSSL);
// written on the thread that drives the transfer.
struct Handshake {
  // When the first handshake after reset() started and ended (with success
  // or failure); libcurl itself times only a handshake that succeeds.
  std::chrono::steady_clock::time_point started{}, ended{};
  // Of the latest handshake after resetPeer(): the description of a fatal
  // alert the server sent (-1 for none) and its certificate.
  int alert = -1;
  PresentedCertificate leaf;
  // The name the certificate is matched against; set before each request.
  std::string host;
  void reset() {
    started = ended = {};
    resetPeer();
  }
  void resetPeer() {
    alert = -1;
    leaf = {};
  }
};

// Makes new connections of this transfer report to watch. It must outlive
// every connection the transfer's handle keeps.
void watchHandshakes(CURL* h, Handshake* watch);

// Reads the server's certificate of a finished transfer made with
// CURLOPT_CERTINFO and verification off (for backends whose handshake cannot
// be watched) and matches it against host.
PresentedCertificate presentedCertificate(CURL* h, const std::string& host);

// Whether a certificate's DNS name (possibly "*.example.com") covers host,
// as browsers match them: letter case aside, whole labels only, a wildcard
// standing for exactly one leftmost label and never for an address.
bool dnsNameMatches(std::string_view pattern, std::string_view host);

// The program's own short text for a TLS failure that is not one of
// certificate verification, from the library's error text and, when known,
// the fatal alert the server sent (-1 when not known). One table serves both
// backends; a failure it does not know keeps the library's own words, cut
// on a word boundary to the length of an error label.
std::string failureText(std::string_view libraryText, int alert);

// Whether text is one of failureText's own worded texts (not the fallback).
bool isOwnFailureText(std::string_view text);

struct PeerInfo {
  bool tls = false;             // the connection uses TLS
  bool hasCertificate = false;  // the server presented at least one certificate
  std::string issuer;           // organisation names joined by " ", " / ", common name, trimmed
  bool versionOK = true;        // negotiated TLS 1.2 or later
};

// Reads the live connection of a transfer whose response headers just arrived.
PeerInfo peerInfo(CURL* h);

// Builds the issuer text from the issuer's organisation names and common name.
std::string issuerText(const std::vector<std::string>& organisations, const std::string& commonName);

// Parses every certificate of the PEM blocks in text; blocks that are not
// certificates or do not parse are skipped. Returns them re-encoded as one
// PEM text (what libcurl takes as its CA blob) and their number in count.
std::string certificatePool(std::string_view pemText, int& count);

}  // namespace quorvel::tls
