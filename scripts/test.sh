#!/usr/bin/env bash
# Builds and runs every test, one stage after another, and ends with the time each stage
# took. Each stage is one function below and one name in the list `stages`.
#   KX_STAGES="default asan" scripts/test.sh    only those stages
#   KX_WERROR=ON                                 warnings are errors (CI sets it)
#   KX_JOBS=N                                    at most N parallel jobs (default: nproc)
#   KX_FUZZ_SECONDS=N                            how long each fuzz run lasts (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${KX_JOBS:-$(nproc)}
export KX_JOBS=$jobs

# The build users get (RelWithDebInfo, the system's compiler), which demo.sh uses too.
# The view's browser test (label browser) runs here, and is never skipped here.
stage_default() {
  scripts/build.sh default
  KX_REQUIRE_BROWSER=1 ctest --preset default -j "$jobs"
}

# Release with g++ and with clang++, programs, tests and benchmarks: what packagers
# build, where the optimiser's warnings differ.
stage_release() {
  scripts/build.sh release
  ctest --preset release -j "$jobs"
}
stage_release_clang() {
  scripts/build.sh release-clang
  ctest --preset release-clang -j "$jobs"
}

# The release build installed into a scratch prefix: what is there, and a program of a
# user's own built against it that draws on the installed kxboard. Also: a configure
# without GoogleTest and Google Benchmark leaves out tests and benchmarks and still works.
stage_package() {
  local prefix=$PWD/build-release/check-prefix
  scripts/build.sh release >/dev/null
  rm -rf "$prefix"
  cmake --install build-release --prefix "$prefix" >/dev/null
  scripts/check-install.sh "$prefix"
  # Each component alone: the programs' part holds no development files, and the other way.
  local component
  for component in programs dev; do
    rm -rf "$prefix-$component"
    cmake --install build-release --prefix "$prefix-$component" --component "$component" >/dev/null
  done
  [ -d "$prefix-programs/bin" ] && [ ! -e "$prefix-programs/lib" ] && [ ! -e "$prefix-programs/include" ] &&
    [ -d "$prefix-dev/lib" ] && [ -d "$prefix-dev/include" ] && [ ! -e "$prefix-dev/bin" ] &&
    [ ! -e "$prefix-dev/share" ] || { echo "package: the components programs and dev overlap"; return 1; }
  local out
  out=$(cmake -S . -B build-release/no-test-libraries -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON 2>&1) || { echo "$out"; return 1; }
  grep -q 'GoogleTest not found.*tests skipped' <<<"$out" &&
    grep -q 'Google Benchmark not found.*benchmarks skipped' <<<"$out" ||
    { echo "$out"; echo "package: the configure without test libraries did not say what it left out"; return 1; }
  echo "package: configured without GoogleTest and Google Benchmark, tests and benchmarks left out"
}

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
stage_asan() {
  scripts/build.sh asan
  ctest --preset asan -j "$jobs"
}

# The concurrency tests under ThreadSanitizer.
stage_tsan() {
  scripts/build.sh tsan
  ctest --preset tsan -j "$jobs"
}

# The fuzzers (clang, libFuzzer with ASan and UBSan), each for a bounded time from a seed
# corpus that fuzz_seeds writes: the firmware for KX_FUZZ_SECONDS (default 60), and beside
# it, one after another, kxterm's hex line, the console's keys, picload's header, the
# bus's image check, kxboard's reading of reference pictures and the view's reading of
# requests for a third of that each. A crash, a hang or a broken property fails
# the stage and leaves the input in build-fuzz/; the executions each reached are shown.
fuzz_run() {  # NAME SECONDS MAX_LEN
  local dir=build-fuzz/corpus/$1 log=build-fuzz/fuzz-$1.log
  rm -rf "$dir" && mkdir -p "$dir"
  build-fuzz/fuzz/bin/fuzz_seeds "$1" "$dir"
  if ! build-fuzz/fuzz/bin/fuzz_"$1" -max_total_time="$2" -timeout=10 -max_len="$3" \
    -rss_limit_mb=2048 -artifact_prefix=build-fuzz/"$1"- "$dir" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  echo "fuzz_$1: $(tail -n 1 "$log")"
}

stage_fuzz() {
  local seconds=${KX_FUZZ_SECONDS:-60}
  scripts/build.sh fuzz fuzz_seeds fuzz_firmware fuzz_hexline fuzz_keys fuzz_pic_header \
    fuzz_image_check fuzz_png_read fuzz_http
  fuzz_run firmware "$seconds" 4096 &
  local firmware=$!
  local failed=0
  fuzz_run hexline $((seconds / 3)) 256 || failed=1
  fuzz_run keys $((seconds / 3)) 4096 || failed=1
  fuzz_run pic_header $((seconds / 3)) 64 || failed=1
  fuzz_run image_check $((seconds / 3)) 24576 || failed=1
  fuzz_run png_read $((seconds / 3)) 16384 || failed=1
  fuzz_run http $((seconds / 3)) 40000 || failed=1
  wait "$firmware" || failed=1
  return "$failed"
}

stages=(default release release_clang package asan tsan fuzz)

selected() {
  [ -z "${KX_STAGES:-}" ] && return 0
  local s
  for s in ${KX_STAGES//-/_}; do
    [ "$s" = "$1" ] && return 0
  done
  return 1
}
times=()
for stage in "${stages[@]}"; do
  selected "$stage" || continue
  echo "=== stage ${stage//_/-}"
  start=$SECONDS
  "stage_$stage"
  times+=("$(printf '%-14s %4d s' "${stage//_/-}" $((SECONDS - start)))")
done
echo "=== time per stage"
printf '%s\n' "${times[@]}"
