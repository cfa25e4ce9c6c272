// What the callers rely on beyond the web-platform-tests cases: the parts of server addresses,
// the failure texts, origins, the IDNA rules that differ from libidn2's defaults, bytes that are
// not UTF-8, and the url-parse tool.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "idna.hpp"
#include "lancer_programme.hpp"
#include "url.hpp"

namespace {

using zolt::url::HostType;
using zolt::url::parse;

// One row of ServerAddresses: an input and what each getter should return for it. A null port with
// a set effective value means the input named the scheme's default port, or none, and the parser
// dropped it.
struct AddressCase {
  const char* input;
  const char* href;
  const char* host;
  HostType type;
  std::optional<int> port;       // port_number(): null for the scheme's default
  std::optional<int> effective;  // port_or_default()
  const char* origin;
};

TEST(Url, ServerAddresses) {
  const AddressCase cases[] = {
      {"http://127.1:8888", "http://127.0.0.1:8888/", "127.0.0.1:8888", HostType::ipv4, 8888, 8888,
       "http://127.0.0.1:8888"},
      {"http://0x7f.1/api/status", "http://127.0.0.1/api/status", "127.0.0.1", HostType::ipv4,
       std::nullopt, 80, "http://127.0.0.1"},
      {"http://0177.0.0.1:08888", "http://127.0.0.1:8888/", "127.0.0.1:8888", HostType::ipv4, 8888,
       8888, "http://127.0.0.1:8888"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xe3\x80\x82\xef\xbc\x91:8888",  // full width
       "http://127.0.0.1:8888/", "127.0.0.1:8888", HostType::ipv4, 8888, 8888,
       "http://127.0.0.1:8888"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", HostType::ipv4, std::nullopt, 80,
       "http://127.0.0.1"},
      {"  HTTP://Salon.LOCAL:80/a/./b/../c?x=1#top \n", "http://salon.local/a/c?x=1#top",
       "salon.local", HostType::domain, std::nullopt, 80, "http://salon.local"},
      {"http://[::1]:8888", "http://[::1]:8888/", "[::1]:8888", HostType::ipv6, 8888, 8888,
       "http://[::1]:8888"},
      {"http://[0:0:0:0:0:ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]",
       HostType::ipv6, std::nullopt, 80, "http://[::ffff:c0a8:1]"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]",
       HostType::ipv6, std::nullopt, 80, "http://[2001:db8::1:0:0:1]"},
      {"https://zolt.example:443/", "https://zolt.example/", "zolt.example", HostType::domain,
       std::nullopt, 443, "https://zolt.example"},
      {"https://zolt.example:80/", "https://zolt.example:80/", "zolt.example:80", HostType::domain,
       80, 80, "https://zolt.example:80"},
      {"ws://localhost:8888/ws", "ws://localhost:8888/ws", "localhost:8888", HostType::domain, 8888,
       8888, "ws://localhost:8888"},
      {"http://user:p%40ss@h:1/", "http://user:p%40ss@h:1/", "h:1", HostType::domain, 1, 1,
       "http://h:1"},
      {"file:///home/me/a.txt", "file:///home/me/a.txt", "", HostType::empty, std::nullopt,
       std::nullopt, "null"},
      {"sc://Host:9/p", "sc://Host:9/p", "Host:9", HostType::opaque, 9, 9, "null"},
  };
  // ASSERT_TRUE returns from the whole test, so a parse failure hides the rows after it;
  // SCOPED_TRACE names the row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = parse(c.input);
    ASSERT_TRUE(r) << r.erreur();
    const auto& u = r.valeur();
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.host_type(), c.type);
    // For "file:" both port getters are null, because that scheme has no default port to fall back
    // on.
    EXPECT_EQ(u.port_number(), c.port);
    EXPECT_EQ(u.port_or_default(), c.effective);
    EXPECT_EQ(u.origin(), c.origin);
  }
}

// The failure text is the validation error's name, a colon, then a short message. "x" against
// "mailto:someone" fails because that base has an opaque path to resolve against. "%C2%AD" decodes
// to a soft hyphen, which mapping removes, so the host is empty. A base that fails to parse adds
// the "invalid base URL: " prefix to the base's own text.
TEST(Url, FailureTexts) {
  struct Case {
    const char* input;
    const char* base;
    const char* text;
  };
  const Case cases[] = {
      {"/api/status", nullptr, "missing-scheme-non-relative-URL: relative URL without a base"},
      {"", nullptr, "missing-scheme-non-relative-URL: relative URL without a base"},
      {"x", "mailto:someone", "missing-scheme-non-relative-URL: relative URL without a base"},
      {"http://", nullptr, "host-missing: empty host"},
      {"http://user@/x", nullptr, "host-missing: empty host"},
      {"http://h:65536/", nullptr, "port-out-of-range: invalid port number"},
      {"http://h:99999999999999999999/", nullptr, "port-out-of-range: invalid port number"},
      {"http://h:8o8o/", nullptr, "port-invalid: invalid port number"},
      {"http://[::1/", nullptr, "IPv6-unclosed: invalid IPv6 address"},
      {"http://[::1::2]/", nullptr, "IPv6-multiple-compression: invalid IPv6 address"},
      {"http://[1:2:3]/", nullptr, "IPv6-too-few-pieces: invalid IPv6 address"},
      {"http://1.2.3.4.5/", nullptr, "IPv4-too-many-parts: invalid IPv4 address"},
      {"http://256.0.0.1/", nullptr, "IPv4-out-of-range-part: invalid IPv4 address"},
      {"http://foo.1/", nullptr, "IPv4-non-numeric-part: invalid IPv4 address"},
      {"http://a b/", nullptr, "domain-invalid-code-point: invalid domain character"},
      {"http://xn--/", nullptr, "domain-to-ASCII: invalid international domain name"},
      {"http://%C2%AD/", nullptr, "domain-to-ASCII: empty host after domain to ASCII"},
      {"sc://a<b/", nullptr, "host-invalid-code-point: invalid host character"},
      {"x", "not a url",
       "invalid base URL: missing-scheme-non-relative-URL: relative URL "
       "without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // With a string base, parse parses the base itself, and its failure is what produces the
    // prefixed text of the last row.
    const auto r = c.base ? parse(c.input, std::string_view(c.base)) : parse(c.input);
    // On an unexpected success, the message shows the href that was produced.
    ASSERT_FALSE(r) << r.valeur().href();
    EXPECT_EQ(r.erreur(), c.text);
  }
}

// "../../../x" cannot climb above the root, so it lands at "/x". "" keeps the base's query but
// drops its fragment. "//other:1/p" takes only the scheme from the base. "https:x" has a different
// special scheme, so "x" becomes its host.
TEST(Url, RelativeToServerBase) {
  const auto base = parse("http://192.168.1.20:8888/app/index.html?x#y");
  ASSERT_TRUE(base);
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"api/zones", "http://192.168.1.20:8888/app/api/zones"},
      {"/api/zones", "http://192.168.1.20:8888/api/zones"},
      {"../../../x", "http://192.168.1.20:8888/x"},
      {"?q=1", "http://192.168.1.20:8888/app/index.html?q=1"},
      {"#z", "http://192.168.1.20:8888/app/index.html?x#z"},
      {"//other:1/p", "http://other:1/p"},
      {"https:x", "https://x/"},
      {"", "http://192.168.1.20:8888/app/index.html?x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // This overload takes a pointer to an already parsed Url. `base` lives for the whole test, so
    // the pointer stays valid through every call.
    const auto r = parse(c.input, &base.valeur());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(r.valeur().href(), c.href);
  }
}

// "%2e" counts as a "." segment and is removed, and ".." removes "b", which leaves a, c, d. The
// "?#" ending shows that an empty query and fragment are kept as "" while absent ones stay null.
TEST(Url, Parts) {
  const auto a = parse("http://h/a/b/../c/%2e/d?#");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.valeur().path_segments(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_FALSE(a.valeur().has_opaque_path());
  // An empty query and fragment are there but read as "" by the getters.
  EXPECT_EQ(a.valeur().query(), std::optional<std::string>(""));
  EXPECT_EQ(a.valeur().fragment(), std::optional<std::string>(""));
  EXPECT_EQ(a.valeur().search(), "");
  EXPECT_EQ(a.valeur().hash(), "");
  EXPECT_EQ(a.valeur().href(), "http://h/a/c/d?#");

  // Without "//" after the scheme, the rest is an opaque path. It keeps its case, there is no
  // host, and the fragment stays null.
  const auto b = parse("mailto:Someone@Example.com?subject=hi");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b.valeur().has_opaque_path());
  EXPECT_EQ(b.valeur().opaque_path(), "Someone@Example.com");
  EXPECT_TRUE(b.valeur().path_segments().empty());
  EXPECT_FALSE(b.valeur().parsed_host().has_value());
  EXPECT_FALSE(b.valeur().fragment().has_value());

  // A special URL with nothing after the host gets "/" as its path, and its query stays null.
  const auto c = parse("http://h");
  ASSERT_TRUE(c);
  EXPECT_EQ(c.valeur().pathname(), "/");
  EXPECT_FALSE(c.valeur().query().has_value());
  EXPECT_TRUE(c.valeur().is_special());
  EXPECT_EQ(c.valeur().parsed_host()->serialized, "h");

  const auto d = parse("http://[::ffff:7f00:1]/");
  ASSERT_TRUE(d);
  const auto& host = *d.valeur().parsed_host();
  EXPECT_EQ(host.ipv6, (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}));
  const auto e = parse("http://10.0.0.1/");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.valeur().parsed_host()->ipv4, 0x0A000001u);
}

// Scheme, host and port must all match, after the default port is dropped. A blob: URL takes the
// origin of the URL inside it. Opaque origins ("file:", "sc:") never match, even for the same
// input.
TEST(Url, SameOrigin) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://Salon:80/x", "http://salon/y?z", true},
      {"http://127.0.0.1:8888/", "http://127.1:8888/ws", true},
      {"http://h/", "https://h/", false},
      {"http://h:8080/", "http://h/", false},
      {"ws://h/", "http://h/", false},
      {"blob:http://h:1/uuid", "http://h:1/", true},
      {"file:///x", "file:///x", false},  // opaque origins are never the same
      {"sc://h/", "sc://h/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = parse(c.a);
    const auto b = parse(c.b);
    // A ParseResult tests as a bool, so one assertion covers both parses.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(same_origin(a.valeur().origin_tuple(), b.valeur().origin_tuple()), c.same);
  }
}

// In the path, "\xff" cannot start a sequence and gives one U+FFFD. "\xe2\x98" is an unfinished
// three-byte sequence and gives one more. The same holds for "\xc3" in the query and
// "\xf0\x9f\x92" in the fragment. Each U+FFFD is then written as %EF%BF%BD.
TEST(Url, BytesThatAreNotUtf8) {
  // Invalid sequences read as U+FFFD, one per maximal subpart.
  const auto a = parse("http://h/\xff\xe2\x98?\xc3#\xf0\x9f\x92");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.valeur().href(), "http://h/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  // In a domain, U+FFFD is disallowed; "%FF" decodes to the same.
  EXPECT_FALSE(parse("http://a\xff.com/"));
  EXPECT_FALSE(parse("http://a%FF.com/"));
  // After 0xED the second byte may be at most 0x9F. So 0xA0 is not consumed: ED yields one U+FFFD,
  // then A0 and 80 are each a stray continuation byte, giving three in all.
  EXPECT_EQ(zolt::url::detail::utf8_decode_lossy("a\xed\xa0\x80z"), U"a\uFFFD\uFFFD\uFFFDz");
}

// Each domain goes through domain_to_ascii, and a null expectation means a failure. The rows check
// the URL Standard's choices that differ from libidn2's defaults: deviations are kept, symbols are
// allowed, and hyphens are not checked.
TEST(Idna, DomainToAscii) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"Example.COM", "example.com"},
      {"fa\xc3\x9f.de", "xn--fa-hia.de"},  // deviation kept (ß)
      {"\xcf\x82.gr", "xn--3xa.gr"},       // deviation kept (ς)
      {"B\xc3\xbc"
       "cher.example",
       "xn--bcher-kva.example"},
      {"\xe2\x98\x83.net", "xn--n3h.net"},  // symbol: valid in UTS #46
      {"xn--ls8h.example", "xn--ls8h.example"},
      {"XN--LS8H.example", "xn--ls8h.example"},
      {"-x.\xc3\xb1", "-x.xn--ida"},  // hyphens are not checked
      {"ab--\xc3\xb1", "xn--ab---jqa"},
      {"a\xe3\x80\x82"
       "b",
       "a.b"},                          // ideographic full stop
      {"\xe2\x85\xab.com", "xii.com"},  // mapped (Roman numeral)
      {"a\xc2\xad"
       "b",
       "ab"},  // ignored (soft hyphen)
      {"\xd9\x84\xd9\x8a\xd9\x87\xd9\x85\xd8\xa7\xd8\xa8\xd8\xaa\xd9\x83\xd9\x84\xd9\x85"
       "\xd9\x88\xd8\xb4\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a",
       "xn--mgbcah9ar9a4efegftvvn"},
      {"a\xe2\x80\x8d"
       "b",
       std::nullopt},                      // ZWJ without virama
      {"\xd9\xa3\xdb\xb3", std::nullopt},  // Bidi: AN and EN mixed
      {"\xcc\x81"
       "a",
       std::nullopt},                   // leading combining mark
      {"\xef\xbf\xbd", std::nullopt},   // U+FFFD is disallowed
      {"xn--abc-", std::nullopt},       // A-label of ASCII only
      {"xn--a", std::nullopt},          // decodes to U+0080
      {"xn--pokxncvks", std::nullopt},  // decodes to mapped code points
      {"xn--zca.xn--", std::nullopt},
      {"xn--opkn-kxio", std::nullopt},  // decodes to a label that starts with a combining mark
      // The Bidi rule and the joiner rule, also where IDNA2008 alone would refuse a neighbour.
      {"a.\xd7\x90", "a.xn--4db"},
      {"1.\xd7\x90", std::nullopt},    // LTR label of a Bidi domain starts with L
      {"a-.\xd7\x90", std::nullopt},   // and ends with L or EN
      {"ab--\xd7\x90", std::nullopt},  // L in a right-to-left label
      {"\xd7\x90$\xd7\x90", "xn--$-zhcb"},
      {"\xe2\x98\x83\xd7\x90", std::nullopt},  // ON first in a right-to-left label
      {"a\xe2\x80\x8d$b", std::nullopt},       // ZWJ without virama, beside '$'
      {"\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d", "xn--11b6iy14e"},  // ZWJ after virama
      {"\xd8\xa8\xe2\x80\x8c\xd8\xa8", "xn--ngba799q"},           // ZWNJ, dual joining
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(zolt::url::domain_to_ascii(c.in), c.out);
  }
  // Labels longer than DNS allows are fine (VerifyDnsLength is off), and are still normalised
  // as a whole: "n" U+0303 and "u" U+0308 compose.
  std::string long_label, decomposed, mixed;
  // "\xc3\xb1" is U+00F1; 70 of them encode as "ida" followed by one "a" for each further repeat,
  // hence 69.
  for (int i = 0; i < 70; ++i) long_label += "\xc3\xb1";
  // 40 "N" + U+0303 pairs are lower-cased and composed into 40 U+00F1. When libidn2 refuses the
  // whole piece, map_in_chunks cuts only before the ASCII "N", so each mark stays with its letter.
  for (int i = 0; i < 40; ++i) decomposed += "N\xcc\x83";
  for (int i = 0; i < 20; ++i) mixed += "au\xcc\x88";
  EXPECT_EQ(zolt::url::domain_to_ascii(long_label), "xn--ida" + std::string(69, 'a'));
  EXPECT_EQ(zolt::url::domain_to_ascii(decomposed), "xn--ida" + std::string(39, 'a'));
  // The 20 ASCII "a" come first as basic code points, then the '-' delimiter. Every composed
  // U+00FC follows at the same offset, so the deltas after the first repeat one digit, 19 times.
  EXPECT_EQ(zolt::url::domain_to_ascii(mixed),
            "xn--" + std::string(20, 'a') + "-pec" + std::string(19, 'b'));
  // A full stop that mapping brings, then a hyphen, then a letter and its mark.
  EXPECT_EQ(zolt::url::domain_to_ascii("x\xe3\x80\x82-e\xcc\x81"), "x.xn----bga");
}

// Each pair must hold both ways: encoding gives the ASCII, and decoding it gives the code points
// back.
TEST(Idna, Punycode) {
  const struct {
    std::u32string unicode;
    const char* ascii;
  } cases[] = {
      {U"\u4ed6\u4eec\u4e3a\u4ec0\u4e48\u4e0d\u8bf4\u4e2d\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"b\u00fccher", "bcher-kva"},
      {U"fa\u00df", "fa-hia"},
      {U"\U0001F4A9", "ls8h"},
  };
  for (const auto& c : cases) {
    std::string encoded;
    ASSERT_TRUE(zolt::url::detail::punycode_encode(c.unicode, encoded));
    EXPECT_EQ(encoded, c.ascii);
    std::u32string decoded;
    ASSERT_TRUE(zolt::url::detail::punycode_decode(c.ascii, decoded));
    EXPECT_EQ(decoded, c.unicode);
  }
  std::u32string out;
  // With no '-', all 14 characters are digits of one growing integer, which passes 0xFFFFFFFF and
  // makes the decoder return false.
  EXPECT_FALSE(zolt::url::detail::punycode_decode("99999999999999", out));  // overflow
  // Everything before the last '-' must be ASCII, so the byte 0xC3 there fails.
  EXPECT_FALSE(zolt::url::detail::punycode_decode("a\xc3\xa9-b", out));     // non-basic
  // '!' decodes to kBase, which no digit may reach.
  EXPECT_FALSE(zolt::url::detail::punycode_decode("ab-c!", out));           // bad digit
}

#ifdef ZOLT_URL_PARSE_TOOL
TEST(UrlParseTool, AnswersOneLinePerCase) {
  const std::string cmd = std::string("printf '%s\\n' ") +
                          "'{\"input\": \"http://127.1:80/a/../b\", \"base\": null}' " +
                          "'{\"input\": \"b?x\", \"base\": \"sc://h/a/\"}' " +
                          "'{\"input\": \"http://[::1\", \"base\": null}' " +
                          "'{\"input\": \"x\", \"base\": \"not a base\"}' | " +
                          zolt::test::citer_pour_sh(ZOLT_URL_PARSE_TOOL);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose gives the tool's exit status, which must be 0 even though two of the cases fail to
  // parse.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out,
            "{\"hash\":\"\",\"host\":\"127.0.0.1\",\"hostname\":\"127.0.0.1\",\"href\":"
            "\"http://127.0.0.1/b\",\"origin\":\"http://127.0.0.1\",\"password\":\"\","
            "\"pathname\":\"/b\",\"port\":\"\",\"protocol\":\"http:\",\"search\":\"\","
            "\"username\":\"\"}\n"
            "{\"hash\":\"\",\"host\":\"h\",\"hostname\":\"h\",\"href\":\"sc://h/a/b?x\","
            "\"origin\":\"null\",\"password\":\"\",\"pathname\":\"/a/b\",\"port\":\"\","
            "\"protocol\":\"sc:\",\"search\":\"?x\",\"username\":\"\"}\n"
            "{\"failure\":true}\n"
            "{\"failure\":true}\n");
}
#endif

}  // namespace
