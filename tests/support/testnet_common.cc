// The parts of the test-network fixture that do not depend on how the
// servers were started or how a socket is opened.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/testnet.h"

namespace quorvel::test {

TestNet& TestNet::get() {
  // Intentionally a function-local static: its destructor stops the child at
  // exit. A failed start is remembered so later tests fail fast with the same
  // message instead of waiting 20 s each.
  static std::mutex mu;
  static std::unique_ptr<TestNet> instance;
  static std::string failure;
  std::lock_guard<std::mutex> lock(mu);
  if (!instance) {
    if (!failure.empty()) throw std::runtime_error(failure);
    try {
      instance = std::make_unique<TestNet>();
    } catch (const std::exception& e) {
      failure = e.what();
      throw;
    }
  }
  return *instance;
}

int TestNet::port(std::string_view server) const {
  auto it = info_.find(std::string(server));
  if (it == info_.end() || !it->is_number_integer()) {
    throw std::out_of_range("testnet: no server named " + std::string(server));
  }
  return it->get<int>();
}

std::string TestNet::file(std::string_view name) const {
  auto it = info_.find(std::string(name));
  if (it == info_.end() || !it->is_string()) {
    throw std::out_of_range("testnet: no file named " + std::string(name));
  }
  return it->get<std::string>();
}

std::string TestNet::url(std::string_view server, std::string_view path, std::string_view host) const {
  const bool plain = server == "http" || server == "proxy" || server == "control";
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return std::string(plain ? "http://" : "https://") + h + ":" + std::to_string(port(server)) + p;
}

std::string TestNet::dnsAddress(std::string_view server) const {
  return "127.0.0.1:" + std::to_string(port(server));
}

std::string TestNet::controlGet(std::string_view path, std::chrono::milliseconds timeout) const {
  std::string req = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  return exchange(port("control"), req, timeout);
}

std::string TestNet::controlPost(std::string_view path, std::string_view body,
                                 std::chrono::milliseconds timeout) const {
  std::string req = "POST " + std::string(path) +
                    " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return exchange(port("control"), req, timeout);
}

}  // namespace quorvel::test
