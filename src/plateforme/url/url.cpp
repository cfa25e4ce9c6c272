// The basic URL parser (every state of the URL Standard's state machine, without state
// override), the URL serializer, the getters and the origin.
//
// The state machine walks UTF-8 bytes rather than code points: every code point that matters
// to it is ASCII, and every non-ASCII code point is in every percent-encode set, so encoding
// its bytes one by one gives the UTF-8 percent-encoding of the code point.

#include "url.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "idna.hpp"

namespace zolt::url {

namespace {

// Returned by at() for any position outside s_, including -1 and the end; it cannot collide with a
// byte, since at() yields 0 to 255 for real bytes, so every state tests c against kEof to detect
// end of input.
constexpr int kEof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
// Only ASCII upper-case letters are shifted, e.g. 'A' (65) + 32 = 97 'a'; digits, punctuation and
// bytes of 0x80 and above come back unchanged.
char to_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// Percent-encode sets over ASCII; every byte >= 0x80 is in every set.
struct EncodeSet {
  // in[i] is true when ASCII byte i must be percent-encoded; bytes from 128 up are never stored,
  // and has() treats them as always in the set.
  bool in[128];
  constexpr bool has(unsigned char c) const { return c >= 128 || in[c]; }
};
// The base set holds 0x00 to 0x1F and 0x7F.
constexpr EncodeSet c0_control_set() {
  EncodeSet s{};
  for (int i = 0; i < 128; ++i) s.in[i] = i < 0x20 || i == 0x7F;
  return s;
}
// Each set is built as a copy of a smaller set plus extra characters: fragment and query extend
// C0; special-query, path and userinfo extend query, path and path in turn, so every set contains
// the ones it is built from.
constexpr EncodeSet plus(EncodeSet s, std::string_view chars) {
  for (char c : chars) s.in[static_cast<unsigned char>(c)] = true;
  return s;
}
constexpr EncodeSet kC0Control = c0_control_set();
constexpr EncodeSet kFragment = plus(kC0Control, " \"<>`");
constexpr EncodeSet kQuery = plus(kC0Control, " \"#<>");
constexpr EncodeSet kSpecialQuery = plus(kQuery, "'");
constexpr EncodeSet kPath = plus(kQuery, "?^`{}");
constexpr EncodeSet kUserinfo = plus(kPath, "/:;=@[\\]^|");

// Appends "%" and two upper-case hex digits when the byte is in the set, else the byte itself,
// e.g. space 0x20 gives "%20" under kPath and byte 0xE9 gives "%E9" under every set.
void encode_byte(std::string& out, unsigned char c, const EncodeSet& set) {
  static const char* const kHex = "0123456789ABCDEF";
  if (set.has(c)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Only http, ws, https, wss and ftp have a default; file and every other scheme give null, so
// their ports are never dropped by the port state.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// A letter followed by ':' or '|' qualifies, so "C|" is a drive letter but only "C:" is a
// normalized one.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The two-byte drive letter must end the text or be followed by '/', '\', '?' or '#': "C:/x" and
// "C:" match, "C:x" and "C" do not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lower-cases only the first argument, so the second must already be lower case; "%2E" thus
// matches "%2e".
bool ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  return true;
}
bool is_single_dot(std::string_view s) {
  return s == "." || ieq(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// Strips leading and trailing C0 controls and spaces, removes ASCII tabs and newlines, and
// reads invalid UTF-8 as U+FFFD.
std::string prepare_input(std::string_view in) {
  // Bytes up to 0x20 are C0 controls and space; the second loop stops at b, so input made only of
  // such bytes trims to the empty string.
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  in = in.substr(b, e - b);
  std::string out;
  out.reserve(in.size());
  bool ascii = true;
  for (char c : in) {
    // Tabs and newlines are removed anywhere in the input, not only at its ends.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Tracks whether every kept byte is below 0x80, so pure-ASCII input skips the UTF-8 check
    // entirely.
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    out.push_back(c);
  }
  if (!ascii && !detail::utf8_valid(out)) out = detail::utf8_sanitize(out);
  return out;
}

// One value per state of the machine; run() holds the current state in a local and moves between
// them.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment
};

}  // namespace

class Parser {
 public:
  // The input is prepared once at construction; base_ may be null, is only read, and must stay
  // alive until run() returns.
  Parser(std::string_view input, const Url* base) : s_(prepare_input(input)), base_(base) {}

  ParseResult run();

 private:
  // Reads bytes as unsigned so values stay within 0 to 255, and returns kEof for -1 or past the
  // end, positions that run() reaches when it restarts or reprocesses.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < s_.size() ? static_cast<unsigned char>(s_[i])
                                                             : kEof;
  }
  // The text after the current byte, used to look one byte ahead; empty once p_ + 1 passes the
  // end.
  std::string_view remaining() const {
    const std::size_t from = static_cast<std::size_t>(p_ + 1);
    return from <= s_.size() ? std::string_view(s_).substr(from) : std::string_view();
  }
  // The text from the current byte on, used by the file states to look for a drive letter at the
  // cursor.
  std::string_view rest_from_p() const {
    const std::size_t from = static_cast<std::size_t>(p_);
    return from <= s_.size() ? std::string_view(s_).substr(from) : std::string_view();
  }
  bool special() const { return special_; }
  // Caches specialness so the many special() tests in run() do not rescan the scheme string.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = special_scheme(url_.scheme_);
  }
  // Removes the last segment unless the URL is a file URL whose only segment is a normalized drive
  // letter, so ["C:"] survives "..", while an empty path stays empty.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }
  static ParseResult fail(const char* text) { return ParseResult::erreur(text); }

  std::string s_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  // Signed because states step it back to -1 before the loop's increment brings it to 0.
  std::ptrdiff_t p_ = 0;
};

// Each pass reads the byte at p_ (or kEof) and acts by state; a state reprocesses the same byte in
// another state by decrementing p_ before the loop's increment, and skips a byte by incrementing
// it.
ParseResult Parser::run() {
  State state = State::scheme_start;
  // Holds the scheme, authority text, host, port digits or current path segment, depending on the
  // state; each state clears it once consumed.
  std::string buffer;
  // at_sign_seen marks an '@' in the authority, inside_brackets keeps ':' inside an IPv6 literal
  // out of the port test, password_token_seen records that the first ':' of the userinfo has split
  // username from password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::string host_error;

  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    switch (state) {
      case State::scheme_start:
        // A first byte that is not a letter means no scheme; the same byte is then read again in
        // no_scheme.
        if (is_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p_;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          // The buffer is cleared after the move because a moved-from string has no guaranteed
          // contents.
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (remaining().substr(0, 1) == "/") {
            state = State::path_or_authority;
            ++p_;
          } else {
            // Anything else gives an opaque path, as in "mailto:x"; path_ gets one empty string
            // that opaque_path appends to.
            url_.opaque_path_ = true;
            url_.path_.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          // A byte that cannot be in a scheme, or the end of input as with "abc", restarts from
          // the first byte in no_scheme: p_ = -1 becomes 0 after the increment.
          buffer.clear();
          state = State::no_scheme;
          p_ = -1;
        }
        break;

      case State::no_scheme:
        // Without a base, or with an opaque-path base, only a fragment-only input such as "#x" can
        // resolve; it copies the base's scheme, path and query and then reads the fragment.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#'))
          return fail("missing-scheme-non-relative-URL: relative URL without a base");
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --p_;
        } else {
          state = State::file;
          --p_;
        }
        break;

      case State::special_relative_or_authority:
        // "//" means an authority follows; the increment here plus the loop's skips both slashes.
        if (c == '/' && remaining().substr(0, 1) == "/") {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::relative;
          --p_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme_);
        if (c == '/') {
          state = State::relative_slash;
        } else if (special() && c == '\\') {
          state = State::relative_slash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::path;
            --p_;
          }
        }
        break;

      // Two slashes start a new authority; a single one keeps the base authority but not the base
      // path, so the path restarts from the root.
      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::path;
          --p_;
        }
        break;

      // Consumes "//" if present, else reprocesses; any further slashes are skipped in the next
      // state, so "http:example.com" still reads example.com as the authority.
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().substr(0, 1) == "/") {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p_;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? url_.password_ : url_.username_, b, kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("host-missing: empty host");
          p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // ':' outside brackets ends the host, so "[::1]:8080" splits only at the last colon.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("host-missing: empty host");
          auto host = parse_host(buffer, !special(), &host_error);
          // The host parser's own error text becomes the failure text.
          if (!host) return ParseResult::erreur(host_error);
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer.empty()) return fail("host-missing: empty host");
          auto host = parse_host(buffer, !special(), &host_error);
          if (!host) return ParseResult::erreur(host_error);
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        // Digits are collected until a terminator; any other byte, as in "h:8a", fails the parse.
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            // Checking the limit after each digit keeps the value at most 655359, so no digit
            // count can overflow; leading zeros are fine, "080" being 80.
            long port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return fail("port-out-of-range: invalid port number");
            }
            const auto def = default_port(url_.scheme_);
            if (def && *def == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<int>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p_;
        } else {
          return fail("port-invalid: invalid port number");
        }
        break;

      case State::file:
        // The host is set to empty first; only the base-copy branch below replaces it.
        set_scheme("file");
        url_.host_ = Host{};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(rest_from_p())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --p_;
          }
        } else {
          state = State::path;
          --p_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(rest_from_p()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::path;
          --p_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          // The terminator is reprocessed by path with the buffer still holding "C:", which path
          // then pushes as the first segment.
          if (is_windows_drive_letter(buffer)) {
            // The drive letter quirk: buffer is kept and becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url_.host_ = Host{};
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !special(), &host_error);
            if (!host) return ParseResult::erreur(host_error);
            if (host->serialized == "localhost") host = Host{};
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p_;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The first segment of a file path is normalized, "C|" becoming "C:".
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          encode_byte(buffer, static_cast<unsigned char>(c), kPath);
        }
        break;

      case State::opaque_path:
        // Opaque paths encode only C0 controls; a space becomes "%20" only just before '?' or '#',
        // otherwise it is kept.
        if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          const int next = at(p_ + 1);
          url_.path_[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          encode_byte(url_.path_[0], static_cast<unsigned char>(c), kC0Control);
        }
        break;

      case State::query:
        if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          // Every transition into query engages query_ first, so the dereference is valid; special
          // URLs also encode the apostrophe.
          encode_byte(*url_.query_, static_cast<unsigned char>(c),
                      special() ? kSpecialQuery : kQuery);
        }
        break;

      case State::fragment:
        if (c != kEof) encode_byte(*url_.fragment_, static_cast<unsigned char>(c), kFragment);
        break;
    }
    // The loop ends once the end-of-input position has been handled without a step back.
    if (p_ >= static_cast<std::ptrdiff_t>(s_.size())) break;
  }
  // href_ is filled here, so every Url returned by the parser carries its serialization.
  url_.serialize();
  return ParseResult::ok(std::move(url_));
}

// ---------------------------------------------------------------------------------------------
// Url

void Url::serialize() {
  // "//" and the authority are written only when a host is present; '@' only with credentials, ':'
  // only with a password.
  std::string out;
  out.reserve(scheme_.size() + 16 + username_.size() + password_.size() +
              (host_ ? host_->serialized.size() : 0) + 32);
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_->serialized;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // A hostless path starting with an empty segment would otherwise begin with "//" and read back
  // as an authority; "/." keeps it a path.
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty()) out += "/.";
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  href_ = std::move(out);
}

std::string Url::host() const {
  if (!host_) return std::string();
  if (!port_) return host_->serialized;
  return host_->serialized + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_ ? host_->serialized : std::string();
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

// Each segment gets a leading '/', so [a, ""] gives "/a/" and an empty path gives "".
std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query gives "" here, although href still ends with "?".
std::string Url::search() const {
  if (!query_ || query_->empty()) return std::string();
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return "#" + *fragment_;
}

bool Url::is_special() const {
  return special_scheme(scheme_);
}

std::optional<HostType> Url::host_type() const {
  if (!host_) return std::nullopt;
  return host_->type;
}

// Falls back to the scheme's default, which is null for file and non-special schemes.
std::optional<int> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// Static empties let both getters return references that stay valid whatever the Url's lifetime.
const std::vector<std::string>& Url::path_segments() const {
  static const std::vector<std::string> kNone;
  return opaque_path_ ? kNone : path_;
}

const std::string& Url::opaque_path() const {
  static const std::string kNone;
  return opaque_path_ && !path_.empty() ? path_[0] : kNone;
}

// A blob URL takes the origin of its path parsed as a URL, but only for http and https; ftp, http,
// https, ws and wss get a tuple, every other scheme the default opaque origin.
Origin Url::origin_tuple() const {
  Origin o;
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner.valeur().scheme_ == "http" || inner.valeur().scheme_ == "https"))
      return inner.valeur().origin_tuple();
    // A "file" inner URL has an opaque origin too; so has anything else.
    return o;
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    o.opaque = false;
    o.scheme = scheme_;
    o.host = host_ ? host_->serialized : std::string();
    o.port = port_;
  }
  return o;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

// Opaque origins never match, not even the same object with itself.
bool same_origin(const Origin& a, const Origin& b) {
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

ParseResult parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

// The parsed base lives in b until the inner parse returns, which covers every use of the pointer.
ParseResult parse(std::string_view input, std::string_view base) {
  auto b = parse(base);
  if (!b) return ParseResult::erreur("invalid base URL: " + b.erreur());
  return parse(input, &b.valeur());
}

}  // namespace zolt::url
