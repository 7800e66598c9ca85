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
