/* Returns the constant 3, taking no arguments and reading no state. */
int b(void) {
  return 3;
}
