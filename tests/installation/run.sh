#!/usr/bin/env bash
# The program as a user or a packager installs it: `cmake --install` of $BUILD_DIR into
# temporary DESTDIRs, under the configured prefix and under another one. Checks the files a
# desktop needs, validates the desktop entry, uninstalls from the install manifest, then starts
# the installed program under Xvfb (tests/e2e) with its data folder in XDG_DATA_DIRS.
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
build=${BUILD_DIR:-$racine/build}
id=fr.velkarindo.zolt-widget
tmp=$(mktemp -d /tmp/zolt-installation.XXXXXX)
# Each install rewrites the build's manifest: the one of a real install is put back.
manifeste=$build/install_manifest.txt
[ -f "$manifeste" ] && cp "$manifeste" "$tmp/manifeste"
trap 'if [ -f "$tmp/manifeste" ]; then cp "$tmp/manifeste" "$manifeste"; else rm -f "$manifeste"; fi
  rm -rf "$tmp"' EXIT
source "$racine/tests/support/bilan.sh"
passes=0
echecs=0
cle() { sed -n "s/^$1=//p" "$2"; }  # cle KEY FILE: a key of the desktop entry's group

# installer NAME [PREFIX]: installs into $tmp/NAME, with --prefix PREFIX when given; prints
# the root of the installed tree.
installer() {
  local destdir=$tmp/$1 prefixe=${2:-}
  local args=()
  [ -n "$prefixe" ] && args=(--prefix "$prefixe")
  [ -n "$prefixe" ] || prefixe=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  DESTDIR=$destdir cmake --install "$build" "${args[@]}" >"$tmp/$1.log" 2>&1 ||
    { cat "$tmp/$1.log" >&2; return 1; }
  echo "$destdir$prefixe"
}

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
attendus() {  # the files an installation holds, relative to its prefix
  printf '%s\n' bin/zolt-widget "$libdir/zolt-widget/extensions-web/libzolt-extension-pages.so" \
    "share/applications/$id.desktop" \
    "share/icons/hicolor/32x32/apps/$id.png" "share/icons/hicolor/128x128/apps/$id.png" \
    "share/icons/hicolor/256x256/apps/$id.png" "share/icons/hicolor/scalable/apps/$id.svg"
}

verifier_arbre() {  # verifier_arbre DESTDIR ROOT: what one installation holds
  local destdir=$1 r=$2
  verifier "exactly the program, its web extension, its entry and its icons, under the prefix" egal \
    "$(cd "$destdir" && find . -type f | sed "s|^\.${r#"$destdir"}/||" | sort)" "$(attendus | sort)"
  verifier "bin/zolt-widget is executable" test -x "$r/bin/zolt-widget"
  local entree=$r/share/applications/$id.desktop
  verifier "desktop-file-validate accepts the entry" desktop-file-validate "$entree"
  verifier "Name" egal "$(cle Name "$entree")" "Zolt Client"
  verifier "Exec runs the program from PATH" egal "$(cle Exec "$entree")" zolt-widget
  verifier "Icon is the identifier" egal "$(cle Icon "$entree")" "$id"
  verifier "StartupWMClass is the windows' class" egal "$(cle StartupWMClass "$entree")" "$id"
  verifier "listed with audio players" egal "$(cle Categories "$entree")" "AudioVideo;Audio;Player;"
  local t
  for t in 32 128 256; do
    verifier "${t} px icon is a ${t} x ${t} PNG" egal \
      "$(identify -format '%m %w %h' "$r/share/icons/hicolor/${t}x${t}/apps/$id.png")" "PNG $t $t"
  done
  verifier "scalable icon is an SVG" grep -q '<svg' "$r/share/icons/hicolor/scalable/apps/$id.svg"
}

echo "== installed under the configured prefix"
r=$(installer configure) || { echo "  FAIL cmake --install"; exit 1; }
verifier_arbre "$tmp/configure" "$r"
installe=$r

echo "== installed under another prefix (--prefix /opt/zolt)"
r=$(installer autre /opt/zolt) || { echo "  FAIL cmake --install --prefix"; exit 1; }
verifier_arbre "$tmp/autre" "$r"

echo "== uninstalled from the install manifest"
# The manifest names the files without DESTDIR, as they are on the target system.
verifier "the manifest lists the last installation" egal \
  "$(sort "$manifeste")" "$(attendus | sed "s|^|/opt/zolt/|" | sort)"
# One name a line, taken whole (xargs would split it at blanks and quotes); the last line has
# no line end.
while IFS= read -r f || [ -n "$f" ]; do rm -f "$tmp/autre$f"; done <"$manifeste"
verifier "no file left" egal "$(find "$tmp/autre" -type f)" ""

echo "== the installed program starts"
ZOLT_WIDGET=$installe/bin/zolt-widget XDG_DATA_DIRS=$installe/share:/usr/local/share:/usr/share \
  ZOLT_E2E_DONNEES_INSTALLEES=$installe/share \
  "$racine/tests/e2e/run.sh" "$racine/tests/e2e/t_programme_demarrage.sh" "$ici/t_installe.sh" ||
  echecs=$((echecs + 1))

bilan installation "$passes" "$echecs"
