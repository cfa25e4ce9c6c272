#pragma once
// The server's mini view: whether the server announces one.

#include <string_view>

namespace zolt::vue_mini {

// True when the answer of `/vue-mini.json` is one JSON object whose member
// `vue_mini` (the last one when repeated) is an unsigned integer of 1 or more,
// written without sign, fraction or exponent.
bool annonce_vue_mini(std::string_view texte);

}  // namespace zolt::vue_mini
