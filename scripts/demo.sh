#!/usr/bin/env bash
# Builds everything and opens the monitor kxterm on an emulated KX-2400.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
exec build/bin/kxboard -- build/bin/kxterm "$@"
