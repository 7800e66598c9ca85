#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the concurrency tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/build.sh build-asan -DKX_SANITIZE=address,undefined -DKX_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

scripts/build.sh build-tsan -DKX_SANITIZE=thread -DKX_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan

# The firmware fuzzer (clang, libFuzzer with ASan and UBSan), for a bounded time
# (KX_FUZZ_SECONDS, default 60), from a seed corpus it writes itself. A crash, a hang or
# a bad report fails the run and leaves the input in build-fuzz/.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_firmware fuzz_seeds
rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
build-fuzz/bin/fuzz_seeds build-fuzz/corpus
if ! build-fuzz/bin/fuzz_firmware -max_total_time="${KX_FUZZ_SECONDS:-60}" -timeout=10 \
  -max_len=4096 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ build-fuzz/corpus \
  >build-fuzz/fuzz.log 2>&1; then
  cat build-fuzz/fuzz.log
  exit 1
fi
echo "fuzz_firmware: $(tail -n 1 build-fuzz/fuzz.log)"
