# The fuzzing tree (VF_FUZZ=ON): libFuzzer targets under fuzz/, built with clang in
# a build tree of their own:
#
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVF_FUZZ=ON
#   cmake --build build/fuzz -j4
#   ctest --test-dir build/fuzz -L fuzz
#
# Every library of the tree is compiled with coverage feedback for libFuzzer and
# with AddressSanitizer and UndefinedBehaviorSanitizer (any finding aborts). The
# tests are not part of this tree, and only the libraries that fuzz targets link
# are built (fuzz/CMakeLists.txt). The gcc test tree is unaffected.
if(NOT VF_FUZZ)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VF_FUZZ needs clang: configure a fresh tree with CC=clang CXX=clang++")
endif()

# This tree holds the fuzz targets only.
set(VF_TESTS OFF)
set(VF_BENCH OFF)
enable_testing()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
