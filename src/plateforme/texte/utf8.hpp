#pragma once
// UTF-8 checks and the lossy decoding of the Encoding standard.

#include <string>
#include <string_view>

namespace zolt::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valide(std::string_view octets);

// Replaces each maximal invalid subpart by U+FFFD, as the Encoding standard's
// UTF-8 decoder does.
std::string avec_remplacement(std::string_view octets);

}  // namespace zolt::utf8
