#!/usr/bin/env bash
# Tests of the fake Zolt server (node --test). Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")"
exec ../support/node-test.sh fake-server ./*.test.js
