// Following redirects: which targets may be requested at all, and how much
// of a followed redirect's own body is read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "netaccess/http.h"
#include "netaccess/scheme.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::fetch;
using test::NetTest;

// The program's own rule, asked of every hop's URL; it must not lean on the
// protocols libcurl happens to be built with (most builds speak ftp, dict,
// file and gopher, some ws).
TEST(SchemeRule, OnlyHttpAndHttpsAreRequested) {
  const char* allowed[] = {
      "http://a.example/",
      "https://a.example/x?y=1#z",
      "HTTP://A.EXAMPLE/",
      "HtTpS://a.example:8443/",
      "http://127.0.0.1:8080/redirect/1?to=gopher://x/",
      "https://[::1]/",
  };
  const char* refused[] = {
      "gopher://127.0.0.1:70/_hello", "gophers://a.example/", "file:///etc/passwd", "FILE://a.example/x",
      "ftp://a.example/", "ftps://a.example/", "dict://127.0.0.1:11211/stat", "ws://a.example/",
      "wss://a.example/", "ldap://a.example/", "telnet://a.example/", "tftp://a.example/x",
      "smb://a.example/x", "scp://a.example/x", "sftp://a.example/x", "imap://a.example/",
      "pop3://a.example/", "smtp://a.example/", "rtsp://a.example/", "mqtt://a.example/",
      "javascript:alert(1)", "data:text/html,hi", "about:blank",
      "httpx://a.example/", "xhttp://a.example/", "http+unix://%2Ftmp%2Fs/", "https2://a.example/",
      " http://a.example/", "http ://a.example/",
      // Relative references: not requestable until resolved against a hop.
      "//a.example/", "/http://a.example/", "a.example/http:", "", "http",
  };
  for (const char* url : allowed) EXPECT_TRUE(speaksScheme(url)) << url;
  for (const char* url : refused) EXPECT_FALSE(speaksScheme(url)) << url;
}

class RedirectBodyTest : public NetTest {
 protected:
  // The bytes the drip tagged tag had written when asked.
  int64_t dripSent(const std::string& tag) {
    auto stats = net().stats();
    for (auto& d : stats["drips"])
      if (d["tag"] == tag) return d["sent"].get<int64_t>();
    ADD_FAILURE() << "no drip tagged " << tag;
    return -1;
  }
};

// A followed redirect's own body is read only when it declares at most 4 KiB:
// then its connection carries the next request. A larger one is left unread
// and the next request goes out on a new connection, however fast the body
// would come.
TEST_F(RedirectBodyTest, OnlyABodyDeclaredUpTo4KiBIsRead) {
  struct Case {
    const char* what;
    const char* query;
    bool read;
  } cases[] = {
      {"4096 B, at once", "bytes=4096&bps=1000000", true},
      {"4097 B, at once", "bytes=4097&bps=1000000", false},
      {"40 KB, at once", "bytes=40000&bps=1000000", false},
      {"1 MB, at once", "bytes=1000000&bps=100000000", false},
  };
  for (const char* server : {"h1", "http"})
    for (const auto& c : cases) {
      net().reset();
      auto f = fetch(net().url(server, std::string("/drip?status=302&location=/ok&") + c.query), false,
                     Context::background().withTimeout(std::chrono::seconds(6)));
      EXPECT_TRUE(f.outcome.bodyEnded) << server << " " << c.what << ": " << f.outcome.sendErr << f.outcome.bodyErr;
      EXPECT_EQ(f.response.status, 200) << server << " " << c.what;
      EXPECT_EQ(connections(net().stats(), server), c.read ? 1 : 2) << server << " " << c.what;
    }
}

// A declared 40 KB body trickling at 10 KB/s is not waited for at all: the
// client has left before the server wrote its first 4 KiB.
TEST_F(RedirectBodyTest, ALargeSlowBodyIsNotWaitedFor) {
  for (const char* server : {"h1", "h2"}) {
    net().reset();
    std::string tag = std::string("slow-") + server;
    auto f = fetch(net().url(server, "/drip?status=302&location=/ok&bytes=40000&bps=10000&tag=" + tag), false,
                   Context::background().withTimeout(std::chrono::seconds(6)));
    int64_t sent = dripSent(tag);
    EXPECT_TRUE(f.outcome.bodyEnded) << server << ": " << f.outcome.sendErr << f.outcome.bodyErr;
    EXPECT_EQ(f.response.status, 200) << server;
    EXPECT_LT(sent, 4096) << server << ": the redirect's body was read for a while";
  }
}

}  // namespace
}  // namespace quorvel
