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

// When the first TLS handshake after reset() started and ended (with success
// or failure), for backends that can tell; libcurl itself times only a
// handshake that succeeds. Written by the TLS library's callbacks on the
// thread that drives the transfer.
struct HandshakeClock {
  std::chrono::steady_clock::time_point started{}, ended{};
  void reset() { started = ended = {}; }
};

// Makes new connections of this transfer report to clock. The clock must
// outlive every connection the transfer's handle keeps.
void watchHandshakes(CURL* h, HandshakeClock* clock);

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
