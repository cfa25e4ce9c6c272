/*
 * Returns the sum of macro A and macro GENERE from the included headers.
 */
#include "a.h"
#include "genere.h"
int a(void) {
  return A + GENERE;
}
