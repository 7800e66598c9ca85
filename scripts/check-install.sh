#!/usr/bin/env bash
# Checks a tree that `cmake --install` made, as a user of it would meet it:
#   scripts/check-install.sh PREFIX
# - only the eight programs (and kxboard's resolver of --view names), their man pages,
#   the documentation and the development files are there, each man page renders
#   without warnings; the installed kxboard resolves a name given to --view;
# - examples/hello-board builds against the CMake package and against the pkg-config
#   file, contains only the board-library modules it calls, and draws on the installed
#   kxboard what it should;
# - its picture test (kx2400_add_picture_test) passes under ctest, and fails with status
#   121, its line and the failure's files once its reference differs by one pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(cd "$1" && pwd)
programs=(kxterm kxsend kxreset picload picsave kxsample kxchart kxboard)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

# What is installed: every file in one of the places a user or packager expects.
while IFS= read -r file; do
  case $file in
    bin/* | libexec/kx2400/kxboard-resolve | share/man/man1/*.1 | share/doc/kx2400/*) ;;
    include/kx2400/*.h | include/kx2400/*/*.h) ;;
    lib/*.a | lib/cmake/KX2400/*.cmake | lib/pkgconfig/kx2400.pc) ;;
    *) fail "unexpected file $file" ;;
  esac
done < <(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$(ls "$prefix/bin" | sort)" = "$(printf '%s\n' "${programs[@]}" | sort)" ] ||
  fail "bin/ holds $(ls "$prefix/bin" | tr '\n' ' '), not the eight programs"
for doc in README.md docs/board.md docs/kxboard.md docs/kxterm.md docs/image.md docs/testing.md; do
  [ -f "$prefix/share/doc/kx2400/$doc" ] || fail "share/doc/kx2400/$doc is missing"
done
for lib in libkxcmd.a libkxboardlib.a libkxplatform.a; do
  [ -f "$prefix/lib/$lib" ] || fail "lib/$lib is missing"
done
# Each installed header compiles on its own, with nothing but the installed headers.
for header in $(cd "$prefix/include/kx2400" && find . -name '*.h' | sed 's|^\./||'); do
  printf '#include "%s"\n' "$header" |
    c++ -std=c++20 -fsyntax-only -I "$prefix/include/kx2400" -x c++ - 2>"$scratch/log" ||
    { cat "$scratch/log"; fail "include/kx2400/$header does not compile on its own"; }
done

docs_named=0
for program in "${programs[@]}"; do
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "no man page for $program"
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$scratch/page" 2>"$scratch/warnings" ||
    fail "man -l $page failed"
  [ ! -s "$scratch/warnings" ] || fail "$page: $(head -n 3 "$scratch/warnings")"
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" "$scratch/page" || fail "$page has no $section section"
  done
  # The documentation it names is this tree's (the prefix it was installed under, which
  # a DESTDIR may precede here).
  while IFS= read -r named; do
    [ -d "$prefix/share/doc/kx2400/docs" ] && [[ "$prefix/share/doc/kx2400/docs" == *"$named" ]] ||
      fail "$page names $named, not the documentation installed under $prefix"
    docs_named=$((docs_named + 1))
  done < <(sed -n 's|^\.Pa \(/.*/doc/.*\) \.$|\1|p' "$page")
done
[ "$docs_named" -gt 0 ] || fail "no man page names the installed documentation's folder"
echo "check-install: ${#programs[@]} programs, their man pages, docs, libraries, headers, CMake package, pkg-config file"

# A program of a user's own, built as its README says and by pkg-config.
cmake -S examples/hello-board -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "examples/hello-board does not configure"; }
cmake --build "$scratch/cmake" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "examples/hello-board does not build with the CMake package"; }
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ -o "$scratch/hello-pc" examples/hello-board/main.cpp $(pkg-config --cflags --libs kx2400) ||
  fail "examples/hello-board does not build with pkg-config"

# Only the board-library modules it calls (through the command library, too).
names=$(nm -C --defined-only "$scratch/cmake/hello-board")
for routine in kx_init kx_err kx_gerr kx_empty kx_byte kx_str; do
  grep -q " $routine(" <<<"$names" || fail "hello-board lacks $routine"
done
for routine in kx_cold kx_warm kx_get kx_buff; do
  ! grep -q " $routine(" <<<"$names" || fail "hello-board contains $routine, which it never calls"
done

# On the installed kxboard, over a frame buffer filled with colour 99 first: the commands
# it sends (the capture's start; picsave's own commands follow), and three of the pixels
# they leave, read back with the installed picsave (x from the left, y from the top).
pixel() {  # FILE: the one pixel of a 1 by 1 picsave file
  od -An -tu1 -j8 -N1 "$1" | tr -d ' '
}
(
  cd "$scratch"
  unset KX2401
  printf 'CA \nCLS 99\n' >fill.cmd
  "$prefix/bin/kxboard" --image "$scratch/bus.img" --capture capture.cmd -- sh -c '
    "$2/bin/kxsend" fill.cmd >/dev/null || exit 10
    "$1/hello-pc" || exit 10
    for at in "170 239" "440 239" "2 477"; do
      "$2/bin/picsave" "px-${at% *}.pic" $at $at >/dev/null; [ $? = 1 ] || exit 11
    done' sh "$scratch" "$prefix" 2>"$scratch/err" ||
    { cat "$scratch/err"; fail "hello-board on kxboard failed"; }
)
cat "$scratch/fill.cmd" examples/hello-board/hello-board.cmd >"$scratch/expected.cmd"
head -c "$(wc -c <"$scratch/expected.cmd")" "$scratch/capture.cmd" | cmp -s "$scratch/expected.cmd" - ||
  fail "hello-board sent other commands than examples/hello-board/hello-board.cmd"
[ "$(pixel "$scratch/px-170.pic")" = 224 ] || fail "the disc is not red"
[ "$(pixel "$scratch/px-440.pic")" = 24 ] || fail "the rectangle is not green"
[ "$(pixel "$scratch/px-2.pic")" = 0 ] || fail "the frame buffer was not cleared"
echo "check-install: examples/hello-board builds (CMake package, pkg-config) and draws on kxboard"

# The installed kxboard resolves a name given to --view (through its installed resolver).
"$prefix/bin/kxboard" --image "$scratch/view.img" --view localhost:0 -- true 2>"$scratch/err" &&
  grep -q '^view: http://' "$scratch/err" ||
  { cat "$scratch/err"; fail "the installed kxboard does not resolve --view localhost:0"; }
echo "check-install: the installed kxboard resolves --view localhost:0 through its resolver"

# The example's README, its shell lines as written, /opt/kx2400 standing for the prefix:
# run from a folder of their own that holds the tree's examples/, without this script's
# variables (PKG_CONFIG_PATH above all) and on a machine image of their own. The first
# line, the install, is left out: the package stage runs it itself.
mkdir -p "$scratch/readme/scratch"
ln -s "$PWD/examples" "$scratch/readme/examples"
awk '/^```sh$/ { on = 1; next } /^```$/ { on = 0 } on' examples/hello-board/README.md |
  grep -v '^cmake --install ' | sed "s|/opt/kx2400|$prefix|g" >"$scratch/readme.sh"
(cd "$scratch/readme" &&
  env -u PKG_CONFIG_PATH -u KX2401 KXBUS="$scratch/readme.img" bash -euo pipefail "$scratch/readme.sh") \
  >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "the lines of examples/hello-board/README.md fail as written"; }
[ -s "$scratch/readme/scratch/hello.png" ] && [ -x "$scratch/readme/scratch/hello-board" ] ||
  fail "the lines of examples/hello-board/README.md left no picture or no pkg-config build"
echo "check-install: the lines of examples/hello-board/README.md work as written"

# Its picture test under ctest, on the installed kxboard.
ctest --test-dir "$scratch/cmake" --output-on-failure >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "the picture test of examples/hello-board fails"; }
# The same with a reference one pixel off: the board's pixel at 320,239 (the window's
# origin) drawn in colour 7 after hello-board's own picture. Beside it, run at the same
# time on a board of its own, a test of the same with that pixel masked and the other
# arguments given, which passes.
mkdir -p "$scratch/changed"
cp examples/hello-board/CMakeLists.txt examples/hello-board/main.cpp "$scratch/changed/"
cat >>"$scratch/changed/CMakeLists.txt" <<'EOF'
kx2400_add_picture_test(hello-board-masked COMMAND hello-board EXPECT hello-board.png
                        MASK 0,0,1,1 320,239,1,1 TOLERANCE 0 TIMEOUT 60 REFUSED_FAILS)
EOF
printf 'CA \nC 7\nM 0,0\nRR 1,1\n' >"$scratch/pixel.cmd"
"$prefix/bin/kxboard" --image "$scratch/pixel.img" --snapshot "$scratch/changed/hello-board.png" -- \
  sh -c '"$1" && "$2" "$3" >/dev/null' sh "$scratch/cmake/hello-board" "$prefix/bin/kxsend" \
  "$scratch/pixel.cmd" 2>"$scratch/err" || { cat "$scratch/err"; fail "cannot make the changed reference"; }
cmake -S "$scratch/changed" -B "$scratch/changed-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$scratch/log" 2>&1 && cmake --build "$scratch/changed-build" >>"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "the changed copy of examples/hello-board does not build"; }
! ctest --test-dir "$scratch/changed-build" -j 2 --output-on-failure >"$scratch/log" 2>&1 ||
  fail "the picture test passed against a reference one pixel off"
grep -q 'hello-board-masked .*Passed' "$scratch/log" ||
  { cat "$scratch/log"; fail "the picture test with the pixel masked did not pass"; }
line="kxboard: the picture differs from $scratch/changed/hello-board.png: 1 pixel differs in 1x1 at 320,239, largest colour distance 255"
grep -qxF "$line" "$scratch/log" || { cat "$scratch/log"; fail "the failed picture test did not say: $line"; }
kept=$scratch/changed-build/kx2400-failures/hello-board-picture
for file in picture.png diff.png trace.txt capture.cmd state.json; do
  [ -s "$kept/$file" ] || fail "the failed picture test kept no $file"
done
for file in reports.txt capture.cmd.resets; do  # empty here: no reports, no resets
  [ -e "$kept/$file" ] || fail "the failed picture test kept no $file"
done
grep -qxF "kxboard: the failure's files are in $kept" "$scratch/log" || fail "the failed picture test did not say where its files are"
# The status, from the command ctest ran.
command=$(cd "$scratch/changed-build" && ctest -N -V -R 'hello-board-picture$' | sed -n 's/^.*Test command: //p')
status=0
(cd "$scratch/changed-build" && eval "$command") >/dev/null 2>&1 || status=$?
[ "$status" = 121 ] || fail "the failed picture test ended with status $status, not 121"
echo "check-install: the picture test of examples/hello-board passes, and fails with status 121 and its files one pixel off"
