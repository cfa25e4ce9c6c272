#pragma once
// The size rule of the log's file while running, as the writer applies it before each batch.

#include "socle/journal.hpp"

namespace zolt::journal {

// Starts the file anew when it is already past kTailleMax and no other instance holds it.
void borner(int fd, Verrou verrou);

}  // namespace zolt::journal
