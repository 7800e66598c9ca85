#!/usr/bin/env bash
# Builds what the demo runs and opens the monitor kxterm on an emulated KX-2400.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
scripts/build.sh default kxboard kxterm
exec build/bin/kxboard -- build/bin/kxterm "$@"
