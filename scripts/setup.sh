#!/usr/bin/env bash
# Checks for what the build needs and installs only what is missing: through apt-get where
# there is apt, otherwise it names what to install and fails.
#   scripts/setup.sh demo   what scripts/demo.sh builds and runs
#   scripts/setup.sh        everything, for scripts/test.sh
# KX_NO_SETUP=1 skips every check.
set -euo pipefail
[ "${KX_NO_SETUP:-}" = 1 ] && exit 0
need=${1:-test}
cxx=${CXX:-c++}

# Whether the compiler finds a header (a library's development files).
header() {
  command -v "$cxx" >/dev/null 2>&1 &&
    printf '#include <%s>\n' "$1" | "$cxx" -std=c++20 -E -x c++ - >/dev/null 2>&1
}
cmake_new_enough() {
  command -v cmake >/dev/null 2>&1 || return 1
  local v
  v=$(cmake --version | sed -n 's/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
  set -- $v
  [ "${1:-0}" -gt 3 ] || { [ "${1:-0}" -eq 3 ] && [ "${2:-0}" -ge 21 ]; }
}
cxx20() {
  command -v "$cxx" >/dev/null 2>&1 &&
    printf '#include <span>\n' | "$cxx" -std=c++20 -E -x c++ - >/dev/null 2>&1
}
# clang's fuzzer and sanitizer runtimes, for the fuzz build.
clang_runtime() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
    clang++ -fsanitize=fuzzer,address,undefined -x c++ - -o "$dir/t" >/dev/null 2>&1
  local ok=$?
  rm -rf "$dir"
  return $ok
}

# One line a requirement: group (demo: also needed by the demo), what it is, the check,
# and the Debian packages that bring it.
requirements=(
  "demo|CMake 3.21 or newer|cmake_new_enough|cmake"
  "demo|Ninja|command -v ninja|ninja-build"
  "demo|a C++20 compiler ($cxx)|cxx20|g++"
  "demo|libpng's headers (png.h)|header png.h|libpng-dev"
  "test|g++|command -v g++|g++"
  "test|clang++|command -v clang++|clang"
  "test|GoogleTest (gtest/gtest.h)|header gtest/gtest.h|libgtest-dev"
  "test|Google Benchmark (benchmark/benchmark.h)|header benchmark/benchmark.h|libbenchmark-dev"
  "test|pkg-config|command -v pkg-config|pkg-config"
  "test|man|command -v man|man-db"
  "test|chromium, for the browser test|command -v chromium|chromium"
  "test|Node.js, for the browser test|command -v node|nodejs"
  "test|npm, for the browser test|command -v npm|npm"
)

missing_what=()
missing_packages=()
check() {
  missing_what=()
  missing_packages=()
  local line group what test packages
  for line in "${requirements[@]}"; do
    IFS='|' read -r group what test packages <<<"$line"
    [ "$need" = test ] || [ "$group" = demo ] || continue
    if ! eval "$test" >/dev/null 2>&1; then
      missing_what+=("$what")
      missing_packages+=($packages)
    fi
  done
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
has_apt() {
  command -v apt-get >/dev/null 2>&1 && { [ -z "$sudo" ] || command -v sudo >/dev/null 2>&1; }
}
updated=""
installed=""
apt_update_once() {
  [ -n "$updated" ] || $sudo apt-get update -qq
  updated=1
}
install() {
  [ ${#missing_packages[@]} -gt 0 ] || return 0
  if ! has_apt; then
    local IFS=';'
    echo "setup: missing: ${missing_what[*]}" | sed 's/;/; /g' >&2
    IFS=' '
    echo "setup: install them (Debian packages: ${missing_packages[*]}), or set KX_NO_SETUP=1" >&2
    exit 1
  fi
  echo "setup: installing ${missing_packages[*]}"
  installed=1
  apt_update_once
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing_packages[@]}" >/dev/null
}

case $need in
  demo | test) ;;
  *) echo "usage: scripts/setup.sh [demo|test]" >&2; exit 2 ;;
esac

check
install

# clang's runtimes come in a package named after clang's version: the one that is there
# now, whichever it is (libclang-rt-N-dev; libclang-common-N-dev before Debian 12).
if [ "$need" = test ] && command -v clang++ >/dev/null 2>&1 && ! clang_runtime; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  package=libclang-rt-$major-dev
  if has_apt; then
    apt_update_once
    apt-cache show "$package" >/dev/null 2>&1 || package=libclang-common-$major-dev
  fi
  requirements+=("test|clang $major's fuzzer and sanitizer runtimes|clang_runtime|$package")
  check
  install
fi

# The browser test's driver, playwright-core, from the npm registry as its lock file pins it.
browser_test=$(dirname "$0")/../tests/view/browser
if [ "$need" = test ] && command -v npm >/dev/null 2>&1 &&
  [ ! -d "$browser_test/node_modules/playwright-core" ]; then
  echo "setup: installing playwright-core for the browser test (npm ci)"
  npm ci --prefix "$browser_test" --no-audit --no-fund --loglevel=error >/dev/null
fi

# Whatever was installed must now be found.
[ -n "$installed" ] || exit 0
check
if [ ${#missing_what[@]} -gt 0 ]; then
  echo "setup: still missing after installing: ${missing_what[*]}" >&2
  exit 1
fi
