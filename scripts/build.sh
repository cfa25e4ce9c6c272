#!/usr/bin/env bash
# build.sh [-DOPTION=VALUE...] [--target TARGET...]: configures and builds into build/ (or
# $BUILD_DIR); the arguments before --target go to cmake, the targets to its build (default all).
# The project's options and build type are those of the arguments, else the defaults of
# CMakeLists.txt: never what an earlier command left in the folder's cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[[ $build == /* ]] || build=$PWD/$build
options=()
cibles=()
while [ $# -gt 0 ] && [ "$1" != --target ]; do
  options+=("$1")
  shift
done
[ $# -eq 0 ] || { shift; cibles=(--target "$@"); }

# ninja_lit_les_chemins: whether this ninja reads back the dependency files the compiler writes
# for headers under the source folder's path and the build folder's path (ninja 1.11 ends a name
# at an apostrophe, takes every object for out of date and compiles it again at each build). A
# two-header build in folders named as these paths, built, then asked whether anything is left.
ninja_lit_les_chemins() {
  command -v ninja >/dev/null || return 1
  local sonde r=0
  sonde=$(mktemp -d "${TMPDIR:-/tmp}/zolt-sonde-ninja.XXXXXX") || return 1
  mkdir -p "$sonde/n$root" "$sonde/n$build"
  touch "$sonde/n$root/s.h" "$sonde/n$build/b.h"
  printf '#include "s.h"\n#include "b.h"\n' >"$sonde/p.c"
  # The folders reach the compiler through the environment: no quoting for ninja or the shell.
  cat >"$sonde/build.ninja" <<'EOF'
rule cc
  command = $$ZOLT_SONDE_CC -I"$$ZOLT_SONDE_S" -I"$$ZOLT_SONDE_B" -MD -MF $out.d -c $in -o $out
  depfile = $out.d
  deps = gcc
build p.o: cc p.c
EOF
  if ! ZOLT_SONDE_CC=${CC:-cc} ZOLT_SONDE_S=$sonde/n$root ZOLT_SONDE_B=$sonde/n$build \
    ninja -C "$sonde" >/dev/null 2>&1; then
    r=1
  else
    [[ $(ninja -C "$sonde" -n 2>&1) == *"no work to do"* ]] || r=1
  fi
  rm -rf "$sonde"
  return "$r"
}

# Ninja where it reads the paths, else make, which does. A folder already configured keeps its
# generator (cmake refuses another in it), unless that is a ninja that misreads the paths: then
# its cache goes, and it is configured anew for make.
generateur=Ninja
ninja_lit_les_chemins || generateur="Unix Makefiles"
cache=$build/CMakeCache.txt
avant=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache" 2>/dev/null || true)
if [ -n "$avant" ] && [ "$avant" != "$generateur" ]; then
  if [ "$avant" = Ninja ]; then
    echo "build: ninja misreads the path of $build; it is configured again for make"
    rm -rf "$cache" "$build/CMakeFiles"
  else
    generateur=$avant
  fi
fi

# -U empties the cached options first; the arguments then set theirs.
cmake -S "$root" -B "$build" -G "$generateur" -U 'ZOLT_*' -U CMAKE_BUILD_TYPE "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${cibles[@]}"
