#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: it
# only calls apt-get when a package is missing, and npm only when the page-test
# modules are missing.
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config git
  make  # scripts/build.sh builds with make where ninja misreads the checkout's path
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev libboost1.81-dev nlohmann-json3-dev
  libbrotli-dev libidn2-dev libssl-dev libavahi-client-dev libicu-dev
  libgtest-dev libgmock-dev
  zlib1g-dev  # the MPRIS test writes its own PNG files
  procps lsof  # run by the widget itself: ps, pgrep, kill, lsof
)
test_pkgs=(
  xvfb xauth xdotool x11-utils imagemagick dbus openbox
  playerctl avahi-daemon avahi-utils iproute2 util-linux
  chromium nodejs npm clang libclang-rt-14-dev openssl curl
  desktop-file-utils  # desktop-file-validate, for the installed desktop entry
  librsvg2-bin  # rsvg-convert, for scripts/icones.sh
  python3  # stand-in processes of the end-to-end tests
  uidmap  # newuidmap, newgidmap: another user in a user's test namespaces
  locales  # the sources localedef compiles a locale from, for CI's French run
)

want=("${build_pkgs[@]}")
if [ "${1:-}" != "--build-only" ]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  # nodejs may come from another repository than Debian's; any install will do.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page tests: playwright-core, pinned by tests/page/package-lock.json.
if [ "${1:-}" != "--build-only" ]; then
  page_tests=$(cd "$(dirname "$0")/.." && pwd)/tests/page
  if [ -f "$page_tests/package-lock.json" ] && [ ! -d "$page_tests/node_modules/playwright-core" ]; then
    echo "install-deps: npm ci in tests/page"
    (cd "$page_tests" && npm ci --no-audit --no-fund)
  fi
fi
