#include "netaccess/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

TEST(RegValue, ReadsTheValueLine) {
  std::string out =
      "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
      "    ProxyEnable    REG_DWORD    0x1\r\n\r\n";
  EXPECT_EQ(regValueFromOutput(out, "ProxyEnable"), "0x1");
  EXPECT_EQ(regValueFromOutput("    ProxyServer    REG_SZ    http=a:1;https=b:2  \r\n", "ProxyServer"),
            "http=a:1;https=b:2");
  EXPECT_EQ(regValueFromOutput("ERROR: The system was unable to find the specified registry key or value.\r\n",
                               "ProxyEnable"),
            "");
  EXPECT_EQ(regValueFromOutput("ProxyEnable REG_DWORD\r\n", "ProxyServer"), "");
}

TEST(SystemProxy, ChoosesFromTheSettings) {
  struct Case {
    std::string enable, server;
    std::optional<std::string> want;
  } cases[] = {
      {"0x0", "proxy:8080", std::nullopt},
      {"", "proxy:8080", std::nullopt},
      {"0x1", "", std::nullopt},
      {"0x1", "proxy:8080", "http://proxy:8080"},
      {"0x1", "http=h:1;https=s:2", "http://s:2"},
      {"0x1", "https=s:2;http=h:1", "http://s:2"},
      {"0x1", "https=s:2;https=t:3", "http://t:3"},
      {"0x1", "http=h:1;http=g:2", "http://h:1"},
      {"0x1", "socks=s:1080", std::nullopt},
      {"0x1", "HTTPS=s:2", std::nullopt},
      {"0x1", "ftp=f:21;nonsense;http=h:1", "http://h:1"},
      {"0x1", "https://secure:443", "https://secure:443"},
      {"0x1", "http://[bad", std::nullopt},
      // A scheme no proxy of ours speaks is ignored, as in the environment.
      {"0x1", "ftp://f:21", std::nullopt},
      {"0x1", "socks5://s:1080", "socks5://s:1080"},
      {"0x1", "127.0.0.1", "http://127.0.0.1"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> reg{{"ProxyEnable", c.enable}, {"ProxyServer", c.server}};
    auto got = systemProxyFrom([&](const std::string& name) { return reg[name]; });
    EXPECT_EQ(got, c.want) << c.enable << " " << c.server;
  }
}

TEST(EnvProxy, VariablesAndExemptions) {
  struct Case {
    EnvProxy env;
    std::string url;
    std::optional<std::string> want;
  } cases[] = {
      {{"p:3128", "", "", false}, "https://a.example/", "http://p:3128"},
      {{"https://p:443", "", "", false}, "https://a.example/", "https://p:443"},
      {{"p:3128", "", "", false}, "http://a.example/", std::nullopt},
      {{"", "h:8080", "", false}, "http://a.example/", "http://h:8080"},
      {{"", "h:8080", "", true}, "http://a.example/", std::nullopt},  // CGI: HTTP_PROXY is not trusted
      {{"p:3128", "", "a.example", false}, "https://a.example/", std::nullopt},
      {{"p:3128", "", ".example", false}, "https://sub.a.example/", std::nullopt},
      {{"p:3128", "", "example", false}, "https://notexample.com/", "http://p:3128"},
      {{"p:3128", "", "a.example:8443", false}, "https://a.example/", "http://p:3128"},
      {{"p:3128", "", "a.example:8443", false}, "https://a.example:8443/", std::nullopt},
      {{"p:3128", "", "*", false}, "https://a.example/", std::nullopt},
      {{"p:3128", "", "", false}, "https://localhost/", std::nullopt},
      {{"p:3128", "", "", false}, "https://127.0.0.1:8443/", std::nullopt},
      {{"::not a url::", "", "", false}, "https://a.example/", std::nullopt},
      {{"ftp://p:21", "", "", false}, "https://a.example/", std::nullopt},
      {{"socks5://p", "", "", false}, "https://a.example/", "socks5://p"},
  };
  for (const auto& c : cases) EXPECT_EQ(envProxyFor(c.env, c.url).proxy, c.want) << c.url << " " << c.env.noProxy;
}

TEST(EnvProxy, ReadsUpperCaseFirst) {
  std::map<std::string, std::string> vars{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:2"}, {"no_proxy", "x"}};
  EnvProxy e = envProxyFromEnvironment([&](const char* n) { return vars[n]; });
  EXPECT_EQ(e.httpsProxy, "up:1");
  EXPECT_EQ(e.noProxy, "x");
}

TEST(ProxyHostPart, HostOrHostAndPort) {
  EXPECT_EQ(proxyHostPart("http://proxy:8080"), "proxy:8080");
  EXPECT_EQ(proxyHostPart("http://user:pw@proxy:8080/x"), "proxy:8080");
  EXPECT_EQ(proxyHostPart("https://proxy"), "proxy");
}

}  // namespace
}  // namespace quorvel
