#include "netaccess/tls.h"

namespace quorvel::tls {

std::string issuerText(const std::vector<std::string>& organisations, const std::string& commonName) {
  std::string s;
  for (size_t i = 0; i < organisations.size(); ++i) {
    if (i) s += ' ';
    s += organisations[i];
  }
  s += " / ";
  s += commonName;
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace quorvel::tls
