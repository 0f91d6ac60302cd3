# One ctest entry per GoogleTest suite of a test program, found when ctest
# runs (as gtest_discover_tests' PRE_TEST mode does). Each entry runs its
# suite's tests in one process with --gtest_filter=<suite>.*: a sanitized
# test program takes longer to start than most of its tests take to run, and
# the suites stay apart from each other. `ctest -R <suite>` runs one suite;
# the program's own --gtest_filter runs one test, and a failing test is named
# in its suite's output.
#
#   qv_gtest_suites(<target> [TIMEOUT <seconds per test>] [PROPERTIES <name> <value>...])
# TIMEOUT bounds each test: a suite of n tests gets n times as long.
# PROPERTIES go to every entry: names and values in turn, each value one
# list element.

set(QV_GTEST_SUITES_LIST ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesList.cmake)
# What the slow suites take, in seconds (GTestSuitesList.cmake says why).
set(QV_SUITE_COSTS ${CMAKE_CURRENT_LIST_DIR}/suite-costs.txt)

function(qv_gtest_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # Each name and each value is one argument of set_tests_properties.
    set(props)
    foreach(p IN LISTS ARG_PROPERTIES)
        string(APPEND props " [=[${p}]=]")
    endforeach()
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
    set(entries ${base}_suites.cmake)
    set(include ${base}_suites_include.cmake)
    file(GENERATE OUTPUT ${include} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${entries}]==] OR
     NOT [==[${entries}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${entries}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${entries}]==] IS_NEWER_THAN [==[${QV_SUITE_COSTS}]==])
    include([==[${QV_GTEST_SUITES_LIST}]==])
    qv_gtest_write_suites([==[$<TARGET_FILE:${target}>]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      [==[${entries}]==] ${ARG_TIMEOUT} [===[${props}]===] [==[${QV_SUITE_COSTS}]==])
  endif()
  include([==[${entries}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
