// The short words a result record's labels can hold: a site's or a
// download's "err", a busy way's "err", the reachability verdict, and the
// statuses of the resolver check's answers. The page reads these words back
// by their bytes, so a label here is never reworded: a label that is no
// longer written stays listed, marked retired, because older records still
// carry it. The page's tests read this file (one literal per line, nothing
// computed) and hold the page's words against it.
#pragma once

namespace quorvel::labels {

// ---- A request's failure, as the record's "err" keeps it -------------------
// Any other "err" is the program's own TLS text below, the status prefix
// with an answer's status, or the last 80 bytes of the library's error text.
inline constexpr char kTimeout[] = "timeout";    // no answer within a limit
inline constexpr char kDns[] = "dns";            // the name does not exist
inline constexpr char kTlsCert[] = "tls-cert";   // the certificate failed verification
inline constexpr char kRefused[] = "refused";    // the connection was refused
inline constexpr char kReset[] = "reset";        // the connection was reset or closed early
inline constexpr char kHttpStatus[] = "http ";   // followed by a download's status other than 200
// The transport's own text for a redirect chain past its limit, which no
// rule shortens: the record keeps it whole.
inline constexpr char kTooManyRedirects[] = "stopped after 10 redirects";

// ---- The program's own words for a failed TLS handshake --------------------
// Each is a whole label; the page shows a label starting with the prefix from
// its first word. The refused text may carry " (alert N)" after it.
inline constexpr char kTlsPrefix[] = "tls: ";
inline constexpr char kTlsOldVersion[] = "tls: server supports only TLS 1.0/1.1";
inline constexpr char kTlsNoCipher[] = "tls: no cipher suite in common";
inline constexpr char kTlsTooLarge[] = "tls: certificate too large";
inline constexpr char kTlsSmallDH[] = "tls: server's DH key too small";
inline constexpr char kTlsRefused[] = "tls: server refused the handshake";

// ---- Why a bandwidth stage, or a way under load, was not measured ----------
inline constexpr char kNoData[] = "no data";              // a stage or download that moved nothing
inline constexpr char kUploadFailed[] = "upload failed";  // no upload stream carried data
inline constexpr char kNoLoad[] = "no load";          // the stage moved no data
inline constexpr char kNoEndpoint[] = "no endpoint";  // the stage had no endpoint to use
inline constexpr char kNoAnswer[] = "no answer";      // the endpoint did not answer before the streams
inline constexpr char kClosesConnections[] = "endpoint closes connections";
inline constexpr char kTooFewProbes[] = "too few probes";
inline constexpr char kNoThread[] = "no thread";  // the computer gave the stage no thread to run on

// ---- The reachability verdict ----------------------------------------------
inline constexpr char kReachOk[] = "ok";
inline constexpr char kNoLink[] = "no-link";
inline constexpr char kNoRoute[] = "no-route";
inline constexpr char kPortal[] = "portal";
inline constexpr char kNoDns[] = "no-dns";
inline constexpr char kNoInternet[] = "no-internet";

// ---- A resolver's answer to one question ------------------------------------
// Not in the record; the resolver check decides from them. A server that
// refuses or does not answer in time is kRefused or kTimeout above.
inline constexpr char kAnswer[] = "answer";        // NOERROR, with or without data
inline constexpr char kNxdomain[] = "nxdomain";    // the name does not exist: still an answer
inline constexpr char kServfail[] = "servfail";
inline constexpr char kNotimp[] = "notimp";
inline constexpr char kFormerr[] = "formerr";
inline constexpr char kMalformed[] = "malformed";  // a reply that does not parse
inline constexpr char kDnsError[] = "error";       // anything else, e.g. no socket

}  // namespace quorvel::labels
