# The build's switches and the compiler flags that follow from them.

option(KX_TESTS "Build the tests (needs GoogleTest)" ON)
option(KX_BENCH "Build the benchmarks (needs Google Benchmark)" ON)
option(KX_FUZZ "Build the fuzz targets (clang only)" OFF)
option(KX_WERROR "Treat compiler warnings as errors (CI and the dev preset)" OFF)
set(KX_SANITIZE "" CACHE STRING
    "Sanitizers to build with, as for -fsanitize= (address,undefined or thread); empty for none")
set_property(CACHE KX_SANITIZE PROPERTY STRINGS "" "address,undefined" "address" "undefined"
                                               "thread")

add_compile_options(-Wall -Wextra)
if(KX_WERROR)
  add_compile_options(-Werror)
endif()

if(KX_SANITIZE)
  # A boolean here would reach the compiler as -fsanitize=ON.
  if(KX_SANITIZE MATCHES "^([Oo][Nn]|[Tt][Rr][Uu][Ee]|[Yy][Ee][Ss]|[Yy]|1)$")
    message(FATAL_ERROR
      "KX_SANITIZE names sanitizers, e.g. -DKX_SANITIZE=address,undefined or thread, not ${KX_SANITIZE}")
  endif()
  add_compile_options(-fsanitize=${KX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KX_SANITIZE})
endif()

# Each program is one static, position-independent executable, so that the dynamic
# loader has nothing to load or relocate at its start, which a short run (an image
# tool's one pixel) would feel (bench/README.md). Where the toolchain cannot link so,
# the C runtime stays shared and the C++ runtime is linked in. Sanitizer builds keep the
# shared ones, and so does -DKX_STATIC_PROGRAMS=OFF, for packagers whose rules want the
# system's shared runtimes.
option(KX_STATIC_PROGRAMS "Link every program statically, for a quicker start" ON)
set(KX_PROGRAM_LINK_OPTIONS "")
if(KX_STATIC_PROGRAMS AND NOT KX_SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("#include <cstdio>\nint main() { return std::puts(\"\") < 0; }"
                            KX_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(KX_STATIC_PIE)
    set(KX_PROGRAM_LINK_OPTIONS -static-pie)
  else()
    set(KX_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  endif()
endif()

# kx_program(TARGET): TARGET is one of the suite's console programs, linked as above.
function(kx_program target)
  target_link_options(${target} PRIVATE ${KX_PROGRAM_LINK_OPTIONS})
endfunction()
