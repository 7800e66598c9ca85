#!/usr/bin/env bash
# For owners of a KX-2400: runs the programs in turn against the card in this PC and says
# for each what it saw, so that you can tell us what the card does (docs/card.md). It
# reaches the card through KXBUS=mem:/dev/mem, so run it as root or give the programs the
# capabilities docs/card.md names. The suite's own tests never run it.
#
#   scripts/card-check.sh [--bus mem:PATH[@0xBASE]] [--segment 0xSEG] [--bin DIR]
#                         [--timeout SECONDS]
#
#   --bus       what KXBUS names (default mem:/dev/mem); mem:FILE tries a stand-in that
#               kxboard --physical serves, where the round trip is passed over
#   --segment   the card's segment as KX2401 takes it (default: let the programs scan)
#   --bin       where the programs are (default: build/bin beside this script, else PATH)
#   --timeout   how long each program may take (default 30 s); the programs' waits have
#               no limit of their own, and a card that does not answer keeps them waiting
set -uo pipefail

bus=mem:/dev/mem
segment=
bindir=
limit=30
while [ $# -gt 0 ]; do
  case "$1" in
    --bus) bus=${2:?--bus needs a value}; shift 2 ;;
    --segment) segment=${2:?--segment needs a value}; shift 2 ;;
    --bin) bindir=${2:?--bin needs a value}; shift 2 ;;
    --timeout) limit=${2:?--timeout needs a value}; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "card-check: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$bus" in
  mem:*) ;;
  *) echo "card-check: --bus takes mem:PATH, not $bus" >&2; exit 2 ;;
esac
if [ -z "$bindir" ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  if [ -x "$here/build/bin/kxreset" ]; then
    bindir=$here/build/bin
  else
    bindir=$(dirname "$(command -v kxreset || echo /nonexistent/kxreset)")
  fi
fi
for p in kxreset kxsample kxsend picsave picload; do
  if [ ! -x "$bindir/$p" ]; then
    echo "card-check: no $p in $bindir; build the programs (scripts/build.sh) or give --bin" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
export KXBUS=$bus
if [ -n "$segment" ]; then
  export KX2401=$segment
else
  unset KX2401
fi
export LC_ALL=C

# What the machine is, for the report.
echo "card-check: $(date -u '+%Y-%m-%d %H:%M UTC'), kernel $(uname -r), $(uname -m)"
echo "  KXBUS=$KXBUS KX2401=${KX2401:-(unset: the programs scan)}; running as uid $(id -u)"
if [ -r /sys/kernel/security/lockdown ]; then
  echo "  lockdown: $(cat /sys/kernel/security/lockdown)"
fi
if [ -r /proc/iomem ]; then
  echo "  /proc/iomem from 0xc0000 to 0xeffff (addresses are shown to root only):"
  while IFS= read -r line; do
    range=${line%% : *}
    first=${range%-*}
    last=${range#*-}
    first=${first// /}
    if [ $((16#$first)) -le $((16#effff)) ] && [ $((16#$last)) -ge $((16#c0000)) ]; then
      echo "    $line"
    fi
  done </proc/iomem
fi

# run NAME INPUT PROGRAM ARGS...: runs it within the time limit; leaves its status in
# $status and what it printed in NAME.out and NAME.err.
run() {
  local name=$1 input=$2
  shift 2
  printf '%s' "$input" | timeout -k 2 "$limit" "$@" >"$name.out" 2>"$name.err"
  status=$?
}

failed=0

# shows NAME: what the program run as NAME printed, indented below the report's line.
shows() {
  cat "$1.out" "$1.err" | tr '\r' '\n' | awk 'NF { print "    | " $0 }' | head -12
}

# says NAME LINE: a line of the report for a step that did not see what it should, and
# what its program printed.
says() {
  echo "$2"
  shows "$1"
  failed=$((failed + 1))
}

waited() { [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; }

# 1. A cold reset: the card must clear its cold-reset flag.
run reset "" "$bindir/kxreset"
if [ "$status" -eq 0 ]; then
  echo "reset: the card finished a cold reset"
elif waited; then
  says reset "reset: no answer within $limit s: the card did not clear its cold-reset flag"
else
  says reset "reset: kxreset failed (exit status $status)"
fi

# 2. The library's sample drawing, sent to the card in the ASCII form.
run sample "BA" "$bindir/kxsample"
if [ "$status" -eq 0 ]; then
  echo "sample: the sample drawing was sent and taken: look at the card's display"
elif waited; then
  says sample "sample: no answer within $limit s: the card stopped taking bytes"
else
  says sample "sample: kxsample failed (exit status $status)"
fi

# 3. A picsave/picload round trip through the pixel window: a 64x64 window saved, a
# pattern loaded there and saved again, then the window put back as it was.
if [ "${bus#mem:}" != "/dev/mem" ] && [ "${bus#mem:/dev/mem@}" = "$bus" ]; then
  echo "roundtrip: passed over: a stand-in has no pixel window (docs/card.md)"
else
  run save picsave "$bindir/picsave" before.img 0 0 63 63
  if [ "$status" -ne 1 ]; then
    waited && why="no answer within $limit s" || why="exit status $status"
    says save "roundtrip: picsave could not read the window ($why)"
  else
    head -c 8 before.img >pattern.img
    awk 'BEGIN { for (i = 0; i < 4096; i++) printf "%c", (i * 7 + int(i / 64)) % 256 }' \
        >>pattern.img
    run load "" "$bindir/picload" pattern.img
    run again "" "$bindir/picsave" after.img 0 0 63 63
    if [ "$status" -eq 1 ] && cmp -s pattern.img after.img; then
      echo "roundtrip: a 64x64 pattern loaded with picload read back the same with picsave"
    elif [ "$status" -eq 1 ]; then
      echo "roundtrip: the pattern read back differently ($(cmp -l pattern.img after.img |
            wc -l) of 4104 bytes differ; first: $(cmp pattern.img after.img | head -1))"
      failed=$((failed + 1))
    else
      says again "roundtrip: picload or picsave failed (exit status $status)"
    fi
    run restore "" "$bindir/picload" before.img
  fi
fi

# 4. An error report: a command the card does not know, sent with reports on.
printf 'XYZ 1\n' >bad.cmd
run errors "" "$bindir/kxsend" -e bad.cmd
if grep -q '^Error' errors.out; then
  echo "errors: the card reported the unknown command:"
  tr '\r' '\n' <errors.out | awk '/^Error/ { print "    | " $0 }' | head -4
elif waited; then
  says errors "errors: no answer within $limit s"
else
  says errors "errors: no error report came (kxsend exit status $status)"
fi

if [ "$failed" -eq 0 ]; then
  echo "card-check: every step saw what it should"
else
  echo "card-check: $failed step(s) did not see what they should"
fi
[ "$failed" -eq 0 ]
