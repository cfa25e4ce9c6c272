#pragma once
// WHATWG URL Standard: the basic URL parser, the URL serializer, the component getters of the
// URL API (href, protocol, username, ...) and the origin.
//
// Inputs are UTF-8 bytes; a byte sequence that is not valid UTF-8 is read as the standard reads
// a string from the web, each invalid sequence becoming U+FFFD. Every output is ASCII.
//
// The module depends on the standard library and libidn2 only (domain to ASCII, UTS #46).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "resultat.hpp"

namespace zolt::url {

// The kinds of host the standard knows. `empty` is the empty host of "file:///x" and of
// non-special URLs such as "sc:///x" (the host is present but empty).
enum class HostType { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostType type = HostType::empty;
  // The host serializer's output: the domain or opaque host, the dotted IPv4 address, or the
  // compressed IPv6 address inside square brackets ("[::1]").
  std::string serialized;
  std::uint32_t ipv4 = 0;               // type ipv4 only
  std::array<std::uint16_t, 8> ipv6{};  // type ipv6 only, pieces in order
};

// An origin: a tuple (scheme, host, port) or an opaque origin. Opaque origins are unique: two
// of them are never the same origin, not even when they come from the same text.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;         // serialized host, tuple origins only
  std::optional<int> port;  // null when the URL's port is its scheme's default
  // "null" for an opaque origin, else scheme "://" host [":" port].
  std::string serialize() const;
};
// Same origin as the HTML standard defines it: both tuples with equal scheme, host and port.
bool same_origin(const Origin& a, const Origin& b);

class Url {
 public:
  // --- the URL API's getters (what `new URL(...)` answers in a browser) ---
  const std::string& href() const { return href_; }
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname, then ":" port when the URL has a port
  std::string hostname() const;  // serialized host, "" when the URL has none
  std::string port() const;      // "" when null (absent or the scheme's default)
  std::string pathname() const;
  std::string search() const;  // "?" query, "" when the query is null or empty
  std::string hash() const;    // "#" fragment, "" when the fragment is null or empty
  std::string origin() const { return origin_tuple().serialize(); }
  Origin origin_tuple() const;

  // --- the parsed parts ---
  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  bool is_special() const;                               // ftp file http https ws wss
  const std::optional<Host>& parsed_host() const { return host_; }
  std::optional<HostType> host_type() const;
  std::optional<int> port_number() const { return port_; }  // null for the default port
  std::optional<int> port_or_default() const;  // port, else the special scheme's default
  bool has_opaque_path() const { return opaque_path_; }
  // The path segments (empty for an opaque path); the opaque path itself (empty otherwise).
  const std::vector<std::string>& path_segments() const;
  const std::string& opaque_path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void serialize();  // fills href_ from the parts

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<int> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // an opaque path is kept as the single item of path_
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// A parsed URL or the failure's short text, which the callers log.
using ParseResult = zolt::Resultat<Url>;

// The basic URL parser with an optional base URL (no state override).
ParseResult parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; a base that does not parse is a failure.
ParseResult parse(std::string_view input, std::string_view base);

// The host parser on its own (`is_opaque` for the hosts of non-special URLs).
std::optional<Host> parse_host(std::string_view input, bool is_opaque, std::string* error);

// UTS #46 ToASCII with the URL Standard's parameters (domain to ASCII, beStrict false, without
// the checks on the result that the host parser makes). Input in UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain_utf8);

}  // namespace zolt::url
