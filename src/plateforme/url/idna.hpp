#pragma once
// Internal to the URL module: UTF-8 helpers, Punycode (RFC 3492) and UTS #46 processing.

#include <optional>
#include <string>
#include <string_view>

namespace zolt::url::detail {

// "UTF-8 decode without BOM": every invalid sequence becomes U+FFFD (the Encoding Standard's
// decoder, one U+FFFD per maximal subpart).
std::u32string utf8_decode_lossy(std::string_view bytes);
void utf8_append(std::string& out, char32_t cp);
std::string utf8_encode(std::u32string_view cps);
bool utf8_valid(std::string_view bytes);
// `bytes` itself when valid, else its lossy decoding encoded again.
std::string utf8_sanitize(std::string_view bytes);

bool punycode_encode(std::u32string_view input, std::string& out);
bool punycode_decode(std::string_view input, std::u32string& out);

// UTS #46 ToASCII, parameters of the URL Standard: UseSTD3ASCIIRules=false,
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true, Transitional_Processing=false,
// VerifyDnsLength=false, IgnoreInvalidPunycode=false. Null on error.
std::optional<std::string> uts46_to_ascii(std::string_view domain_utf8);

}  // namespace zolt::url::detail
