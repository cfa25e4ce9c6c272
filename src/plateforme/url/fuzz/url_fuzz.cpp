// Parses arbitrary bytes as a URL, alone and against a few bases (one of a table, and the bytes
// after the first NUL when there is one), and checks what must always hold of a parsed URL:
// its serialisation is ASCII, parses again to itself (with or without a base), and the getters
// put it back together.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url.hpp"

namespace {

void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

const std::vector<zolt::url::Url>& bases() {
  static const std::vector<zolt::url::Url> list = [] {
    std::vector<zolt::url::Url> v;
    for (const char* b : {"http://example.org/foo/bar?q#f", "https://user:pw@[::1]:8443/a/b/",
                          "file:///C:/dir/file", "file://host/share/x", "sc://h/p/q",
                          "sc:opaque?x#y", "sc:/rooted/path", "ws://127.0.0.1:8888/ws"}) {
      auto r = zolt::url::parse(b);
      if (!r) std::abort();
      v.push_back(std::move(r.valeur()));
    }
    return v;
  }();
  return list;
}

void check(const zolt::url::ParseResult& r, std::string_view input) {
  if (!r) {
    if (r.erreur().empty()) fail("failure without text", input, "");
    return;
  }
  const zolt::url::Url& u = r.valeur();
  const std::string& href = u.href();
  for (unsigned char c : href) {
    if (c >= 0x80 || c < 0x20 || c == 0x7F) fail("href not printable ASCII", input, href);
  }
  const auto again = zolt::url::parse(href);
  if (!again) fail("href does not parse again", input, href + " -> " + again.erreur());
  if (again.valeur().href() != href)
    fail("href not stable", input, href + " -> " + again.valeur().href());
  // An absolute URL means the same against any base.
  const auto against = zolt::url::parse(href, &bases()[0]);
  if (!against || against.valeur().href() != href) fail("href changes with a base", input, href);
  // The getters put the href back together.
  std::string rebuilt = u.protocol();
  if (u.parsed_host()) {
    rebuilt += "//";
    if (u.has_credentials()) {
      rebuilt += u.username();
      if (!u.password().empty()) rebuilt += ":" + u.password();
      rebuilt += "@";
    }
    rebuilt += u.host();
  } else if (!u.has_opaque_path() && u.pathname().rfind("//", 0) == 0) {
    rebuilt += "/.";
  }
  rebuilt += u.pathname();
  if (u.query()) rebuilt += "?" + *u.query();
  if (u.fragment()) rebuilt += "#" + *u.fragment();
  if (rebuilt != href) fail("getters do not rebuild href", input, href + " vs " + rebuilt);
  (void)u.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = bytes.find('\0');
  const std::string_view input = bytes.substr(0, nul);
  check(zolt::url::parse(input), input);
  const auto& list = bases();
  const zolt::url::Url& base = list[size % list.size()];
  check(zolt::url::parse(input, &base), input);
  if (nul != std::string_view::npos) {
    const auto b = zolt::url::parse(bytes.substr(nul + 1));
    check(b, bytes.substr(nul + 1));
    if (b) check(zolt::url::parse(input, &b.valeur()), input);
  }
  return 0;
}
