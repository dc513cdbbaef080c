// UTS #46 ToASCII as the URL parser uses it. The URL Standard's suite covers the common
// ground through the conformance runner; these cases pin what the system ICU got wrong
// and the parts of the algorithm written here (Punycode, joiners, the Bidi rule).
#include "idna.h"

#include <gtest/gtest.h>

#include "url.h"
#include "utf8.h"

namespace tavix::idna {
namespace {

std::optional<std::string> ascii(const char* utf8_domain) {
  return to_ascii(utf8::decode_lossy(utf8_domain));
}

TEST(Idna, TablesAreOfUnicodeSixteen) { EXPECT_EQ(unicode_version(), "16.0.0"); }

TEST(Idna, FollowsTheCurrentMappingWhereIcu72DiffersFromIt) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: failure
  };
  const Case cases[] = {
      {"\xE1\xBA\x9E.com", "xn--zca.com"},         // ẞ maps to ß, kept (ICU 72: ss.com)
      {"\xD3\x80.com", "xn--s5a.com"},             // Ӏ maps to ӏ (ICU 72 refuses it)
      {"\xE3\x9B\xBC.com", "xn--snl.com"},         // 㛼 is valid (ICU 72 refuses it)
      {"look\xE1\xA0\x8Eout.net", "lookout.net"},  // U+180E is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ascii(c.input), std::optional<std::string>(c.output));
    // And through the parser, as a host.
    const auto url = parse_url(std::string("https://") + c.input + "/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hostname(), c.output);
  }
}

TEST(Idna, MapsNormalizesValidatesAndEncodes) {
  struct Case {
    const char* input;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"B\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},                   // mapped to lower case
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},          // nontransitional: ß stays
      {"\xEF\xBC\xA1\xEF\xBC\xA2.com", "ab.com"},  // full-width letters map
      {"a\xCC\x88.com", "xn--4ca.com"},            // a + U+0308 composes to ä
      {"\xE2\x84\xAB.com", "xn--5ca.com"},         // Å (Angstrom sign) maps to å
      {"xn--zca.\xC3\x9F", "xn--zca.xn--zca"},     // a valid A-label is kept
      {"xn--bcher-kva.\xC3\xBC", "xn--bcher-kva.xn--tda"},
      {"x..\xC3\x9F", "x..xn--zca"},  // empty labels are allowed
      {"\xC3\x9F.", "xn--zca."},
      {"xn--a.\xC3\x9F", std::nullopt},      // Punycode that does not decode
      {"xn--.\xC3\x9F", std::nullopt},       // empty A-label
      {"xn--ls8h-.\xC3\x9F", std::nullopt},  // trailing delimiter
      {"xn--abc.\xC3\x9F", std::nullopt},    // decodes to ASCII only
      {"xn--\xC3\x9F", std::nullopt},        // an A-label with non-ASCII
      {"\xCC\x88"
       "a.com",
       std::nullopt},                      // begins with a mark
      {"\xC2\xAD", ""},                    // soft hyphen is ignored
      {"\xEF\xBF\xBD.com", std::nullopt},  // U+FFFD is disallowed
      {"a\xE2\x80\x8D"
       "b",
       std::nullopt},                                                   // ZWJ without a virama
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D.in", "xn--11b6iy14e.in"},  // ZWJ after a virama
      {"\xD8\xA8\xE2\x80\x8C\xD8\xA8", "xn--ngba799q"},  // ZWNJ between joining letters
      {"a\xE2\x80\x8C"
       "b",
       std::nullopt},                            // ZWNJ between Latin letters
      {"\xD7\x90\xD7\x91.com", "xn--4dbc.com"},  // a right-to-left label
      {"\xD7\x90"
       "1.com",
       "xn--1-zhc.com"},  // RTL may end in a digit
      {"\xD7\x90"
       "a.com",
       std::nullopt},                   // RTL label with a Latin letter
      {"1.\xD7\x90", std::nullopt},     // LTR label must start L in a Bidi name
      {"a\xD9\xA0.com", std::nullopt},  // Arabic-Indic digit in an LTR label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ascii(c.input), c.output);
  }
}

TEST(Punycode, EncodesAndDecodesTheStandardsSamples) {
  struct Case {
    std::u32string text;
    const char* encoded;
  };
  // RFC 3492, section 7.1, samples (A), (B) and (L); and single code points.
  const Case cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u00DF", "zca"},
      {U"b\u00FCcher", "bcher-kva"},
      {U"\U0001F600", "e28h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(punycode_encode(c.text), std::optional<std::string>(c.encoded));
    EXPECT_EQ(punycode_decode(c.encoded), std::optional<std::u32string>(c.text));
  }
  for (const char* invalid : {"-", "9999999999a", "zz", "a\xC3\xBC-x", "!"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(punycode_decode(invalid));
  }
}

}  // namespace
}  // namespace tavix::idna
