// How a request body is asked for: in the send pace's blocks, not in
// whatever room libcurl's upload buffer has.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "netaccess/http.h"
#include "netaccess/send_pace.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

class BodyBlocksTest : public test::NetTest {};

// At about 100 KB/s the pace's block is its smallest, 16 KiB, while libcurl's
// upload buffer holds 64 KiB: every ask stays within the block, and the
// first, with the buffer empty, is for the whole block.
TEST_F(BodyBlocksTest, ASlowBodyIsAskedForInThePacesBlocks) {
  const size_t block = paceBlock(100e3);
  ASSERT_EQ(block, SendPace{}.block);
  ASSERT_LT(block, kMaxBodyBlock);
  for (const char* server : {"h1", "h2"}) {
    std::vector<size_t> asked;
    int64_t handed = 0;
    BodySource slow = [&](char* dst, size_t cap, bool& eof) -> size_t {
      asked.push_back(cap);
      if (asked.size() > 40) {
        eof = true;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      size_t n = std::min<size_t>(cap, 1000);
      std::memset(dst, 'u', n);
      handed += static_cast<int64_t>(n);
      return n;
    };
    std::string err;
    auto req = newRequest(Context::background().withTimeout(std::chrono::seconds(10)), "POST",
                          net().url(server, "/sink"), slow, &err);
    ASSERT_TRUE(req) << err;
    Transport t = newTransport();
    std::string answer;
    Outcome o = t.send(*req, Handlers{nullptr, [&](const char* d, size_t n) {
                                        answer.append(d, n);
                                        return true;
                                      }});
    ASSERT_TRUE(o.gotResponse) << server << ": " << o.sendErr;
    EXPECT_EQ(answer, std::to_string(handed) + "\n") << server;
    ASSERT_FALSE(asked.empty()) << server;
    EXPECT_EQ(asked.front(), block) << server;
    EXPECT_LE(*std::max_element(asked.begin(), asked.end()), block) << server;
  }
}

}  // namespace
}  // namespace quorvel
