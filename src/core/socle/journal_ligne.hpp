#pragma once
// The line format, as the writer uses it on each emitting thread.

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "socle/journal.hpp"

namespace zolt::journal {

// Appends the whole line, line feed included, to `s`.
void formater_dans(std::string& s, std::chrono::system_clock::time_point quand, Niveau niveau,
                   std::string_view cible, std::string_view message,
                   std::initializer_list<Champ> champs);

}  // namespace zolt::journal
