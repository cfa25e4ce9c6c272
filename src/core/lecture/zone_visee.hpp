#pragma once
// The zone that media keys, menu actions and the shell's zone commands act on.

#include <cstdint>

#include "runtime.hpp"
#include "socle/etat.hpp"

namespace zolt {

// The zone chosen in the page when there is one (no request then), else the server's default
// zone, else 1. Each lock is held only while its value is copied.
runtime::Task<std::int64_t> zone_visee(AppState& etat);

}  // namespace zolt
