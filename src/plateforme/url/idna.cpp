// UTF-8, Punycode and UTS #46 ToASCII for the URL parser.
//
// libidn2 holds the Unicode tables (the UTS #46 mapping table, normalisation, the Bidi, joiner
// and combining-mark data) but its own entry point, idn2_lookup_u8, answers IDNA2008's questions
// where the URL Standard asks UTS #46's. Its non-transitional mode rejects symbols that UTS #46
// calls valid (U+2603, emoji: IDNA2008 "DISALLOWED") and enforces CheckHyphens, which the URL
// Standard turns off. So the processing steps of UTS #46 section 4 are driven here, and libidn2
// answers narrow questions:
//  - map + normalise: idn2_lookup_u8 in transitional mode, which maps and normalises (NFC) and
//    skips the IDNA2008 label tests. The four deviation characters (U+00DF, U+03C2, U+200C,
//    U+200D), which transitional mode would map, are cut out beforehand and kept as they are
//    (non-transitional processing), and so are the full stops. Each piece is sandwiched as
//    "000" piece "0" so that no hyphen or leading-mark test of libidn2 fires at its edges ('0'
//    composes with nothing).
//  - validity: idn2_lookup_u8 with IDN2_NO_TR46 on each label, keeping only the errors that
//    UTS #46 also has (Bidi, ContextJ, leading combining mark, NFC), with stand-ins for the code
//    points that would stop libidn2 before those tests (see label_passes_libidn2_checks).
// Known limits: the Unicode version is libidn2's (UTS #46 tables of Unicode 14 in Debian 12,
// its IDNA2008 tables older still); a code point that its IDNA2008 table refuses or does not
// know but UTS #46 allows counts as Bidi class ON in the Bidi rule; in a Bidi domain name, a
// left-to-right label whose first or last code point is not ASCII is not held to the rule's
// first and last character conditions.

#include "idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zolt::url::detail {

// ---------------------------------------------------------------------------------------------
// UTF-8

std::u32string utf8_decode_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    ++i;
    bool bad = false;
    for (int k = 0; k < need; ++k) {
      if (i >= n) {
        bad = true;
        break;
      }
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < lower || c > upper) {
        bad = true;  // the byte is not consumed: it starts the next sequence
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++i;
    }
    out.push_back(bad ? 0xFFFD : cp);
  }
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) utf8_append(out, c);
  return out;
}

bool utf8_valid(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return utf8_encode(utf8_decode_lossy(s)) == s;
  return true;
}

std::string utf8_sanitize(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  return utf8_encode(utf8_decode_lossy(s));
}

// ---------------------------------------------------------------------------------------------
// Punycode, RFC 3492

namespace {

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kMax = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t numpoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numpoints;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return static_cast<std::uint32_t>(k + (kBase - kTmin + 1) * delta / (delta + kSkew));
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::uint32_t decode_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return kBase;
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

}  // namespace

bool punycode_encode(std::u32string_view input, std::string& out) {
  std::uint64_t n = kInitialN, delta = 0;
  std::uint32_t bias = kInitialBias;
  std::size_t b = 0;
  for (char32_t c : input) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++b;
    }
  }
  std::size_t h = b;
  if (b > 0) out.push_back('-');
  while (h < input.size()) {
    std::uint64_t m = kMax + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) * (h + 1) > kMax - delta) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMax) return false;
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out.push_back(encode_digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t))));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(static_cast<std::uint32_t>(q)));
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

bool punycode_decode(std::string_view input, std::u32string& out) {
  out.clear();
  std::uint64_t n = kInitialN, i = 0;
  std::uint32_t bias = kInitialBias;
  std::size_t start = 0;
  const std::size_t last_dash = input.rfind('-');
  if (last_dash != std::string_view::npos) {
    for (std::size_t j = 0; j < last_dash; ++j) {
      const auto c = static_cast<unsigned char>(input[j]);
      if (c >= 0x80) return false;
      out.push_back(c);
    }
    start = last_dash + 1;
  }
  std::size_t pos = start;
  while (pos < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return false;
      const std::uint32_t digit = decode_digit(static_cast<unsigned char>(input[pos++]));
      if (digit >= kBase) return false;
      if (digit * w > kMax - i) return false;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w * (kBase - t) > kMax) return false;
      w *= kBase - t;
    }
    const std::uint64_t len = out.size() + 1;
    bias = adapt(i - old_i, len, old_i == 0);
    if (i / len > kMax - n) return false;
    n += i / len;
    i %= len;
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// UTS #46

namespace {

bool is_deviation(char32_t c) {
  return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D;
}

bool all_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (c >= 0x80) return false;
  return true;
}

struct Idn2Out {
  int rc;
  std::string text;
};

Idn2Out idn2_lookup(const std::string& input, int flags) {
  uint8_t* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &out, flags);
  Idn2Out r{rc, {}};
  if (rc == IDN2_OK && out != nullptr) r.text = reinterpret_cast<const char*>(out);
  idn2_free(out);
  return r;
}

// Maps and normalises one piece that holds no '.' and no deviation character; null when it
// holds a code point that UTS #46 disallows.
std::optional<std::u32string> map_with_libidn2(std::u32string_view piece) {
  std::string sandwich = "000";
  for (char32_t c : piece) utf8_append(sandwich, c);
  sandwich += "0";
  const Idn2Out r = idn2_lookup(sandwich, IDN2_TRANSITIONAL);
  if (r.rc != IDN2_OK) return std::nullopt;
  // The answer is in A-labels: back to Unicode, label by label.
  std::u32string mapped;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = r.text.find('.', from);
    const std::string_view label = std::string_view(r.text).substr(
        from, dot == std::string::npos ? std::string::npos : dot - from);
    if (label.size() >= 4 && (label.substr(0, 4) == "xn--" || label.substr(0, 4) == "XN--")) {
      std::u32string u;
      if (!punycode_decode(label.substr(4), u)) return std::nullopt;
      mapped += u;
    } else {
      for (char c : label) mapped.push_back(static_cast<unsigned char>(c));
    }
    if (dot == std::string::npos) break;
    mapped.push_back('.');
    from = dot + 1;
  }
  if (mapped.size() < 4 || mapped.compare(0, 3, U"000") != 0 || mapped.back() != U'0')
    return std::nullopt;
  return mapped.substr(3, mapped.size() - 4);
}

std::u32string ascii_lower(std::u32string_view piece) {
  std::u32string out(piece);
  for (char32_t& c : out)
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return out;
}

// Maps a piece in chunks of at most kChunk code points, each cut just before an ASCII code
// point where possible: no code point composes with an ASCII code point that follows it, so
// normalising the chunks one by one gives the same as normalising the whole. A chunk that
// libidn2 still refuses is mapped one code point at a time; a code point it refuses alone is
// disallowed.
std::optional<std::u32string> map_in_chunks(std::u32string_view piece) {
  constexpr std::size_t kChunk = 16;
  std::u32string out;
  std::size_t start = 0;
  while (start < piece.size()) {
    std::size_t end = std::min(piece.size(), start + kChunk);
    if (end < piece.size()) {
      std::size_t cut = end;
      while (cut > start + 1 && piece[cut] >= 0x80) --cut;
      if (piece[cut] < 0x80) end = cut;
    }
    const std::u32string_view chunk = piece.substr(start, end - start);
    if (all_ascii(chunk)) {
      out += ascii_lower(chunk);
    } else if (auto mapped = map_with_libidn2(chunk)) {
      out += *mapped;
    } else {
      for (char32_t c : chunk) {
        if (c < 0x80) {
          out += ascii_lower(std::u32string_view(&c, 1));
          continue;
        }
        auto one = map_with_libidn2(std::u32string_view(&c, 1));
        if (!one) return std::nullopt;
        out += *one;
      }
    }
    start = end;
  }
  return out;
}

std::optional<std::u32string> map_piece(std::u32string_view piece) {
  if (all_ascii(piece)) return ascii_lower(piece);
  if (auto whole = map_with_libidn2(piece)) return whole;
  // Refused as a whole: a disallowed code point, or a test of libidn2's own that UTS #46 does
  // not make (a label longer than 63 bytes, for one).
  return map_in_chunks(piece);
}

// The full stops that UTS #46 maps to '.'; cutting the pieces there keeps libidn2 from
// testing labels that begin inside a piece.
bool maps_to_full_stop(char32_t c) {
  return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// UTS #46 steps 1 and 2: map (non-transitional) and normalise (NFC).
std::optional<std::u32string> map_domain(std::u32string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    const bool end = i == domain.size();
    if (end || maps_to_full_stop(domain[i]) || is_deviation(domain[i])) {
      auto mapped = map_piece(domain.substr(start, i - start));
      if (!mapped) return std::nullopt;
      out += *mapped;
      if (!end) out.push_back(is_deviation(domain[i]) ? domain[i] : U'.');
      start = i + 1;
    }
  }
  return out;
}

// What libidn2 tells of a non-ASCII code point behind the letter 'a': IDNA2008 disallows it
// (a symbol that UTS #46 allows) or does not know it (its IDNA2008 table is older than its
// UTS #46 one), or it is right-to-left (R, AL, AN: the Bidi test fires only for labels that
// hold one), or neither.
enum class Kind { plain, symbol, rtl };

Kind classify(char32_t c) {
  std::string probe = "a";
  utf8_append(probe, c);
  const int rc = idn2_lookup(probe, IDN2_NO_TR46).rc;
  if (rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED) return Kind::symbol;
  if (rc == IDN2_BIDI) return Kind::rtl;
  return Kind::plain;
}

bool is_ascii_letter(char32_t c) {
  return c >= 'a' && c <= 'z';
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// Validity criteria that need Unicode properties: leading combining mark, NFC, CheckJoiners and
// CheckBidi, answered by libidn2 for a label that holds a non-ASCII code point. libidn2 reports
// its first error only, and IDNA2008's "disallowed" and "--" tests come before the joiner and
// Bidi ones; so those run on a copy where every code point that IDNA2008 alone refuses (ASCII
// other than letters and digits, symbols) stands as U+02B9: Bidi class ON like them (ON, ES, CS
// and ET are alike to the Bidi rule), non-joining like them, and valid for IDNA2008.
bool label_passes_libidn2_checks(std::u32string_view label) {
  std::string first;
  utf8_append(first, label.front());
  if (idn2_lookup(first, IDN2_NO_TR46).rc == IDN2_LEADING_COMBINING) return false;
  if (idn2_lookup(utf8_encode(label), IDN2_NO_TR46).rc == IDN2_NOT_NFC) return false;
  std::u32string stand_in(label);
  for (char32_t& c : stand_in) {
    if (c < 0x80 ? !is_ascii_letter(c) && !is_ascii_digit(c) : classify(c) == Kind::symbol)
      c = 0x2B9;
  }
  const int rc = idn2_lookup(utf8_encode(stand_in), IDN2_NO_TR46).rc;
  return rc != IDN2_LEADING_COMBINING && rc != IDN2_BIDI && rc != IDN2_CONTEXTJ &&
         rc != IDN2_CONTEXTJ_NO_RULE;
}

// In a Bidi domain name the Bidi rule holds for left-to-right labels too, which libidn2 does
// not test: they start with an L character and end with an L or EN one. Checked where those
// characters are ASCII (letters are L, digits EN, the rest neither).
bool ltr_label_passes_bidi_rule(std::u32string_view label) {
  const char32_t first = label.front(), last = label.back();
  if (first < 0x80 && !is_ascii_letter(first)) return false;
  if (last < 0x80 && !is_ascii_letter(last) && !is_ascii_digit(last)) return false;
  return true;
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain_utf8) {
  const std::u32string domain = utf8_decode_lossy(domain_utf8);
  const auto mapped = map_domain(domain);
  if (!mapped) return std::nullopt;

  // Break into labels and convert the A-labels to Unicode.
  struct Label {
    std::u32string unicode;
    std::string a_label;  // the A-label as written, lower-cased; empty for other labels
  };
  std::vector<Label> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= mapped->size(); ++i) {
    if (i < mapped->size() && (*mapped)[i] != '.') continue;
    const std::u32string_view label = std::u32string_view(*mapped).substr(start, i - start);
    start = i + 1;
    if (!starts_with_xn(label)) {
      labels.push_back({std::u32string(label), {}});
      continue;
    }
    if (!all_ascii(label)) return std::nullopt;
    std::string ascii;
    for (char32_t c : label) ascii.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    std::u32string decoded;
    if (!punycode_decode(std::string_view(ascii).substr(4), decoded)) return std::nullopt;
    if (decoded.empty() || all_ascii(decoded)) return std::nullopt;
    // Non-transitional validity: NFC and every code point valid (mapping leaves the label as it
    // is), no '.', no "xn--" at the start (CheckHyphens being false).
    const auto remapped = map_domain(decoded);
    if (!remapped || *remapped != decoded) return std::nullopt;
    if (decoded.find(U'.') != std::u32string::npos || starts_with_xn(decoded)) return std::nullopt;
    labels.push_back({std::move(decoded), std::move(ascii)});
  }

  bool bidi_domain = false;
  for (const Label& l : labels)
    for (char32_t c : l.unicode)
      if (c >= 0x80 && !bidi_domain && classify(c) == Kind::rtl) bidi_domain = true;

  std::string out;
  out.reserve(mapped->size() + 8);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Label& l = labels[i];
    if (i > 0) out.push_back('.');
    if (l.unicode.empty()) continue;
    const bool ascii = all_ascii(l.unicode);
    if (!ascii && !label_passes_libidn2_checks(l.unicode)) return std::nullopt;
    if (bidi_domain) {
      bool rtl = false;
      for (char32_t c : l.unicode) rtl = rtl || (c >= 0x80 && classify(c) == Kind::rtl);
      if (!rtl && !ltr_label_passes_bidi_rule(l.unicode)) return std::nullopt;
    }
    if (!l.a_label.empty()) {
      out += l.a_label;
    } else if (ascii) {
      for (char32_t c : l.unicode) out.push_back(static_cast<char>(c));
    } else {
      out += "xn--";
      if (!punycode_encode(l.unicode, out)) return std::nullopt;
    }
  }
  return out;
}

}  // namespace zolt::url::detail
