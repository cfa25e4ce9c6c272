/*
 * Checks and repairs UTF-8: sequence measures the sequence at one offset, and valide and
 * avec_remplacement walk the bytes by its lengths, the first stopping at any invalid one, the
 * second putting U+FFFD in its place.
 */
#include "utf8.hpp"

namespace zolt::utf8 {

namespace {

// Length of the valid sequence at i, or the length of the maximal invalid
// subpart negated (at least 1).
int sequence(std::string_view s, std::size_t i) {
  auto o = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = o(i);
  if (c < 0x80) return 1;
  int besoin;
  unsigned char bas = 0x80, haut = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    besoin = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    besoin = 2;
    // The tighter bounds on the second byte reject overlongs (after 0xE0, 0xF0), surrogates (after
    // 0xED) and code points above U+10FFFF (after 0xF4).
    if (c == 0xe0) bas = 0xa0;
    if (c == 0xed) haut = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    besoin = 3;
    if (c == 0xf0) bas = 0x90;
    if (c == 0xf4) haut = 0x8f;
  } else {
    return -1;
  }
  for (int k = 1; k <= besoin; ++k) {
    // A sequence cut short keeps the bytes already matched: "\xE2\x82" at the end returns -2, one
    // U+FFFD for both bytes.
    if (i + k >= s.size()) return -k;
    unsigned char d = o(i + k);
    if (d < bas || d > haut) return -k;
    bas = 0x80;
    haut = 0xbf;
  }
  return besoin + 1;
}

}  // namespace

bool valide(std::string_view octets) {
  for (std::size_t i = 0; i < octets.size();) {
    int n = sequence(octets, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string avec_remplacement(std::string_view octets) {
  std::string r;
  r.reserve(octets.size());
  for (std::size_t i = 0; i < octets.size();) {
    int n = sequence(octets, i);
    if (n > 0) {
      r.append(octets.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      r += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return r;
}

}  // namespace zolt::utf8
