// The host parser of the URL Standard: IPv6, opaque hosts, domains (through domain to ASCII)
// and IPv4 in all the forms the standard reads (127.1, 0x7f.1, 0177.0.0.1, 2130706433).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "idna.hpp"
#include "url.hpp"

namespace zolt::url {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only meaningful for a character is_hex accepts; each caller checks that first.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// error may be null, for callers that only need success or failure.
void set_error(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

// Code points no host may hold, opaque or domain.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains further refuse C0 controls, '%' and DEL; checked after domain to ASCII.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded; "%4" or "%zz" is copied as it stands, so
    // "a%41%zz" becomes "aA%zz".
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// IPv6 parser. `in` is what stands between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in, std::string* error) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Returns -1 past the end, which no byte matches, so every test below doubles as an end check.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading colon must be the start of "::": piece 0 stays zero and compress records piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') {
      set_error(error, "IPv6-invalid-compression: invalid IPv6 address");
      return std::nullopt;
    }
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) {
      set_error(error, "IPv6-too-many-pieces: invalid IPv6 address");
      return std::nullopt;
    }
    // A colon at the start of a piece is the second of a "::"; only one is allowed per address.
    if (at(p) == ':') {
      if (compress != -1) {
        set_error(error, "IPv6-multiple-compression: invalid IPv6 address");
        return std::nullopt;
      }
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth falls to the checks below and fails as an invalid
    // code point.
    while (length < 4 && is_hex(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) {
        set_error(error, "IPv4-in-IPv6-invalid-code-point: invalid IPv6 address");
        return std::nullopt;
      }
      // The digits read were the start of a dotted IPv4 tail: rewind to read them again in
      // decimal; the tail fills two pieces, so it must start at piece 6 or before.
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) {
        set_error(error, "IPv4-in-IPv6-too-many-pieces: invalid IPv6 address");
        return std::nullopt;
      }
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            set_error(error, "IPv4-in-IPv6-invalid-code-point: invalid IPv6 address");
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) {
          set_error(error, "IPv4-in-IPv6-invalid-code-point: invalid IPv6 address");
          return std::nullopt;
        }
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            set_error(error, "IPv4-in-IPv6-invalid-code-point: invalid IPv6 address");
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) {
            set_error(error, "IPv4-in-IPv6-out-of-range-part: invalid IPv6 address");
            return std::nullopt;
          }
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) {
        set_error(error, "IPv4-in-IPv6-too-few-parts: invalid IPv6 address");
        return std::nullopt;
      }
      break;
    } else if (at(p) == ':') {
      ++p;
      // A piece may not end the text with a lone ':'.
      if (at(p) == -1) {
        set_error(error, "IPv6-invalid-code-point: invalid IPv6 address");
        return std::nullopt;
      }
    } else if (at(p) != -1) {
      set_error(error, "IPv6-invalid-code-point: invalid IPv6 address");
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after the "::" to the end. For "::1": piece_index 2, compress 1, one swap
  // moves address[1] to address[7].
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    set_error(error, "IPv6-too-few-pieces: invalid IPv6 address");
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  // best starts at 1 and only a longer run wins, so a lone zero piece is never compressed and the
  // first of equal runs is kept.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static const char* const kHex = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  // For {1,0,0,2,0,0,0,3} the run at 4 wins and the output is "[1:0:0:2::3]": the previous piece's
  // colon plus one more make the "::", and ignore0 skips the rest of the run.
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 no earlier piece has written a colon, so both are written here.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = a[i];
    // Lowercase hex without leading zeros, built backwards and then reversed onto out.
    do {
      buf[len++] = kHex[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out.push_back(buf[--len]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// IPv4 number parser; values above 2^32 are kept as 2^32 + 1 (they all fail the same way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // 0x or 0X means hex, any other leading 0 octal: "0x7f" is 127, "0177" is 127.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as "0x" reads as 0.
  if (in.empty()) return 0;
  // Saturating at 2^32 + 1 keeps long inputs from overflowing; such a value is already out of
  // range for every part count.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : in) {
    const int c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_digit(c)) return std::nullopt;
      d = c - '0';
      // '8' and '9' fail in octal.
      if (d >= radix) return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = in.find('.', from);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(from));
      break;
    }
    parts.push_back(in.substr(from, dot - from));
    from = dot + 1;
  }
  // One trailing dot is dropped: "1.2.3.4." is judged by "4"; a lone empty part means no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-decimal last label counts at once; otherwise it counts only if it reads as an IPv4
  // number, so "a.0x7f" ends in a number and "a.com" does not.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in, std::string* error) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = in.find('.', from);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(from));
      break;
    }
    parts.push_back(in.substr(from, dot - from));
    from = dot + 1;
  }
  // As above, one trailing empty part is dropped before counting.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) {
    set_error(error, "IPv4-too-many-parts: invalid IPv4 address");
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) {
      set_error(error, "IPv4-non-numeric-part: invalid IPv4 address");
      return std::nullopt;
    }
    numbers.push_back(*n);
  }
  // Every part but the last names one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      set_error(error, "IPv4-out-of-range-part: invalid IPv4 address");
      return std::nullopt;
    }
  }
  // The last part fills the bytes the others leave: "127.1" has two numbers, limit 2^24, and gives
  // 127 << 24 | 1, that is 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) {
    set_error(error, "IPv4-out-of-range-part: invalid IPv4 address");
    return std::nullopt;
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  // ASCII input without an "xn--" label is only lowercased; any other goes through uts46_to_ascii.
  if (ascii) {
    // The fast path the standard allows: no label starts with "xn--" (any case).
    bool has_xn = false;
    for (std::size_t i = 0; i + 4 <= domain.size() && !has_xn; ++i) {
      // A label starts at 0 or after a dot; | 0x20 folds the letters to lowercase.
      if ((i == 0 || domain[i - 1] == '.') && (domain[i] | 0x20) == 'x' &&
          (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-')
        has_xn = true;
    }
    if (!has_xn) {
      std::string out(domain);
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      return out;
    }
  }
  return detail::uts46_to_ascii(domain);
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque, std::string* error) {
  Host host;
  // A '[' means IPv6 whether the host is opaque or not; the address is read between the brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      set_error(error, "IPv6-unclosed: invalid IPv6 address");
      return std::nullopt;
    }
    const auto a = parse_ipv6(input.substr(1, input.size() - 2), error);
    if (!a) return std::nullopt;
    host.type = HostType::ipv6;
    host.ipv6 = *a;
    host.serialized = serialize_ipv6(*a);
    return host;
  }
  if (is_opaque) {
    // Opaque-host parser.
    for (unsigned char c : input) {
      // Forbidden code points are refused before any encoding, then controls, DEL and non-ASCII
      // bytes are percent-encoded in uppercase hex: a 0xC3 byte becomes "%C3".
      if (is_forbidden_host(c)) {
        set_error(error, "host-invalid-code-point: invalid host character");
        return std::nullopt;
      }
    }
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(input.size());
    for (unsigned char c : input) {
      if (c < 0x20 || c > 0x7E) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    // Nothing left means the empty host, a separate type.
    host.type = out.empty() ? HostType::empty : HostType::opaque;
    host.serialized = std::move(out);
    return host;
  }
  // Domains: percent-decode, UTF-8 decode without BOM, domain to ASCII.
  std::string domain = detail::utf8_sanitize(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    set_error(error, "domain-to-ASCII: invalid international domain name");
    return std::nullopt;
  }
  // An empty result is refused even when the conversion succeeds.
  if (ascii->empty()) {
    set_error(error, "domain-to-ASCII: empty host after domain to ASCII");
    return std::nullopt;
  }
  // The forbidden set is checked on the converted text, since percent-decoding may bring a
  // forbidden byte back: "a%2Fb" decodes to "a/b".
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain(c)) {
      set_error(error, "domain-invalid-code-point: invalid domain character");
      return std::nullopt;
    }
  }
  if (ends_in_a_number(*ascii)) {
    const auto a = parse_ipv4(*ascii, error);
    if (!a) return std::nullopt;
    host.type = HostType::ipv4;
    host.ipv4 = *a;
    host.serialized = serialize_ipv4(*a);
    return host;
  }
  // Anything else stands as the ASCII domain.
  host.type = HostType::domain;
  host.serialized = std::move(*ascii);
  return host;
}

}  // namespace zolt::url
