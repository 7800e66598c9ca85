#!/usr/bin/env bash
# Configures a preset of CMakePresets.json and builds it, or only the targets named:
#   scripts/build.sh [PRESET [TARGET...]]        PRESET: default (build/), release, asan...
# KX_WERROR=ON makes warnings errors (CI sets it); KX_JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
log=$(mktemp)
if ! cmake --preset "$preset" ${KX_WERROR:+-DKX_WERROR=$KX_WERROR} >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  exit 1
fi
grep -E 'not found .*: [a-z]+ skipped$' "$log" || true  # what the configure left out, and why
rm -f "$log"
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build --preset "$preset" ${KX_JOBS:+-j "$KX_JOBS"} "${targets[@]}"
