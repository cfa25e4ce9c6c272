# Reads GoogleTest output (a test program's, or ctest's Testing/Temporary/LastTest.log) and prints
# "SKIP Suite.Test: why" once for each test skipped, with the message of its skip.
/: Skipped$/ {
  raison = ""
  lire = 1
  next
}
/^\[  SKIPPED \] / {
  lire = 0
  # "[  SKIPPED ] Suite.Test (3 ms)"; the summary's "[  SKIPPED ] 2 tests, listed below:" names none.
  if ($4 !~ /\./ || $4 in vus) next
  vus[$4] = 1
  print "SKIP " $4 ": " (raison == "" ? "skipped" : raison)
  raison = ""
  next
}
lire {
  if ($0 ~ /^\[/) lire = 0
  else if ($0 != "") raison = raison (raison == "" ? "" : " ") $0
}
