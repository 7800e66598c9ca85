#!/usr/bin/env bash
# Builds what the demo runs and opens the monitor kxterm on an emulated KX-2400. kxboard
# first prints the address of its live view (a web page of the board's picture, state
# and trace): open it in a browser and watch what you type draw. KX_VIEW=8024 picks the
# view's port (default: any free one).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
scripts/build.sh default kxboard kxterm
exec build/bin/kxboard --view "${KX_VIEW:-127.0.0.1:0}" -- build/bin/kxterm "$@"
