// Shared set-up for tests that talk to the loopback test network: the test
// CA installed as the trusted pool of this test process, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "netaccess/http.h"
#include "support/testnet.h"

namespace quorvel::test {

// Installs the given PEM file as the process-wide trusted pool.
void trustOnly(const std::string& pemFile);

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TestNet& net() { return TestNet::get(); }
  // Counts from the network's /stats; a path or server never seen counts 0.
  static int64_t requests(const nlohmann::json& stats, const std::string& path) {
    return stats["requests"].contains(path) ? stats["requests"][path].get<int64_t>() : 0;
  }
  static int connections(const nlohmann::json& stats, const std::string& server) {
    return stats["connections"].contains(server) ? stats["connections"][server].get<int>() : 0;
  }
};

// A GET through a fresh transport; the body is collected.
struct Fetched {
  Outcome outcome;
  Response response;
  std::string body;
};
Fetched fetch(const std::string& url, bool gzip = false, Context ctx = Context::background());

// Milliseconds since t.
double msSince(Clock::time_point t);

}  // namespace quorvel::test
