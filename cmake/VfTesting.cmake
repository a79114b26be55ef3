# vf_add_gtest(<name> LABELS <label>... SOURCES <file>... [LIBS <lib>...]
#              [PREFIX <cmd>...] [ENV <VAR=value>...] [TIMEOUT <seconds>])
# Builds one GoogleTest program and registers it as one CTest test (two for the label
# crypto: the second with VF_CRYPTO_PORTABLE=1). PREFIX runs the program under a
# wrapper (a private mount namespace, umockdev-wrapper, ...).
if(VF_TESTS)
  enable_testing()
endif()

function(vf_add_gtest name)
  if(NOT VF_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;PREFIX;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} VfTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${T_PREFIX} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          ${T_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "${env}")
  # The crypto library runs on the CPU's AES and SHA instructions where present: its
  # tests run a second time with the portable code forced, so that both paths stay
  # tested on a CPU that has the instructions.
  if("crypto" IN_LIST T_LABELS)
    add_test(NAME ${name}_portable COMMAND ${T_PREFIX} $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_portable PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "${env};VF_CRYPTO_PORTABLE=1")
  endif()
endfunction()

# vf_add_gtests_in(<dir> LABELS ... LIBS ...): one test program per <dir>/*_test.cpp.
function(vf_add_gtests_in dir)
  cmake_parse_arguments(T "" "" "LABELS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    vf_add_gtest(${stem} LABELS ${T_LABELS} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()
