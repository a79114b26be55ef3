# vf_add_gtest(<name> LABELS <label>... SOURCES <file>... [LIBS <lib>...]
#              [PREFIX <cmd>...] [ENV <VAR=value>...] [TIMEOUT <seconds>]
#              [GROUPS <group>=<filter>... [<group>]])
# Builds one GoogleTest program and registers it as one CTest test (two for the label
# crypto: the second with VF_CRYPTO_PORTABLE=1). PREFIX runs the program under a
# wrapper (a private mount namespace, umockdev-wrapper, ...).
# GROUPS registers the program once per group instead, as <name>.<group> with
# --gtest_filter=<filter> (positive patterns only, ':'-separated), so that the groups
# of a long program run in parallel; TIMEOUT holds for each group, and a group whose
# filter selects no test fails. A last <group> without a filter runs every test the
# groups before it leave out, so that a test added later is never left unrun.
if(VF_TESTS)
  enable_testing()
endif()

function(vf_add_gtest name)
  if(NOT VF_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;PREFIX;ENV;GROUPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} VfTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          ${T_ENV})
  # One entry per group: its CTest name and its filter argument.
  set(entries)
  set(filters)
  set(selective) # the entries that must run at least one test
  set(taken)
  set(rest_seen FALSE)
  foreach(group IN LISTS T_GROUPS)
    if(rest_seen)
      message(FATAL_ERROR "vf_add_gtest(${name}): the group without a filter comes last")
    endif()
    if(group MATCHES "^([^=]+)=(.+)$")
      list(APPEND entries ${name}.${CMAKE_MATCH_1})
      list(APPEND selective ${name}.${CMAKE_MATCH_1})
      list(APPEND filters "--gtest_filter=${CMAKE_MATCH_2}")
      list(APPEND taken ${CMAKE_MATCH_2})
    else()
      if(NOT taken)
        message(FATAL_ERROR "vf_add_gtest(${name}): group ${group} has nothing to leave out")
      endif()
      list(JOIN taken ":" excluded)
      list(APPEND entries ${name}.${group})
      list(APPEND filters "--gtest_filter=-${excluded}")
      set(rest_seen TRUE)
    endif()
  endforeach()
  if(NOT entries)
    set(entries ${name})
    set(filters "")
  endif()
  # The crypto library runs on the CPU's AES and SHA instructions where present: its
  # tests run a second time (<entry>_portable) with the portable code forced, so that
  # both paths stay tested on a CPU that has the instructions.
  set(suffixes "-")
  if("crypto" IN_LIST T_LABELS)
    list(APPEND suffixes _portable)
  endif()
  foreach(entry filter IN ZIP_LISTS entries filters)
    foreach(suffix IN LISTS suffixes)
      set(test ${entry})
      set(test_env "${env}")
      if(suffix STREQUAL "_portable")
        set(test ${entry}_portable)
        list(APPEND test_env VF_CRYPTO_PORTABLE=1)
      endif()
      add_test(NAME ${test} COMMAND ${T_PREFIX} $<TARGET_FILE:${name}> ${filter})
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                           ENVIRONMENT "${test_env}")
      if(entry IN_LIST selective)
        set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests from")
      endif()
    endforeach()
  endforeach()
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
