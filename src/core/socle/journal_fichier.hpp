#pragma once
// The size rule of the log's file while running, as the writer applies it before each batch.

#include <cstddef>

namespace zolt::journal {

// Starts the file anew when `a_ecrire` more bytes would take it past kTailleMax.
void borner(int fd, std::size_t a_ecrire);

}  // namespace zolt::journal
