// The URL Standard's own suite runs through the url_conformance runner; these cases pin
// what the rest of the host relies on: the kind of host and its address.
#include "url.h"

#include <gtest/gtest.h>

#include "utf8.h"

namespace tavix {
namespace {

TEST(Url, HostsCarryTheirKindAndAddress) {
  const auto ipv4 = parse_url("HTTP://0x7F.1:8185/");
  ASSERT_TRUE(ipv4);
  ASSERT_EQ(ipv4->host->kind, Host::Kind::ipv4);
  EXPECT_EQ(ipv4->host->ipv4, 0x7F000001u);
  EXPECT_EQ(ipv4->port, 8185);

  const auto ipv6 = parse_url("https://[::ffff:127.0.0.1]/");
  ASSERT_TRUE(ipv6);
  ASSERT_EQ(ipv6->host->kind, Host::Kind::ipv6);
  const std::array<std::uint16_t, 8> expected{0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 0x0001};
  EXPECT_EQ(ipv6->host->ipv6, expected);
  EXPECT_EQ(ipv6->hostname(), "[::ffff:7f00:1]");
  EXPECT_FALSE(ipv6->port);  // 443 is the default and is not kept

  const auto domain = parse_url(
      "http://B\xC3\xBC"
      "cher.Example./");
  ASSERT_TRUE(domain);
  ASSERT_EQ(domain->host->kind, Host::Kind::domain);
  EXPECT_EQ(domain->host->name, "xn--bcher-kva.example.");
}

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
  const auto base = parse_url("http://gateway.example/api/gateway/status?x#y");
  ASSERT_TRUE(base);
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"tools", "http://gateway.example/api/gateway/tools"},
      {"../../index.html", "http://gateway.example/index.html"},
      {"?q=1", "http://gateway.example/api/gateway/status?q=1"},
      {"#top", "http://gateway.example/api/gateway/status?x#top"},
      {"//other.example:8185", "http://other.example:8185/"},
      {"\\\\other.example\\a", "http://other.example/a"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  EXPECT_FALSE(parse_url("tools"));  // no base, no scheme
}

TEST(Utf8Decoding, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string bytes;
    std::u32string text;
  };
  const Case cases[] = {
      {"plain", U"plain"},
      {"\xC3\xA9", U"\u00E9"},
      {"a\xFF"
       "b",
       U"a\uFFFDb"},
      {"\xE2\x82", U"\uFFFD"},  // truncated three-byte sequence: one replacement
      {"\xE2\x82"
       "A",
       U"\uFFFDA"},                             // the interrupting byte starts afresh
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate: each byte on its own
      {"\xF0\x9F\x92\xA9", U"\U0001F4A9"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(utf8::encode(utf8::decode_lossy(c.bytes)), utf8::to_valid(c.bytes));
  }
}

}  // namespace
}  // namespace tavix
