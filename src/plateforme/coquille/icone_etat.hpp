#pragma once
// The status-bar icon: a 44 x 44 PNG template image (a dark level meter with a
// light rim, readable on light and dark panels), embedded at build time from
// icons/barre-etat-44x44.png (library zolt_icone_etat).

#include <span>

namespace zolt::coquille {

std::span<const unsigned char> icone_barre_etat_png();

}  // namespace zolt::coquille
