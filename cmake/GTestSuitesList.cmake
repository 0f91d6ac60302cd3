# Included by ctest (see GTestSuites.cmake): lists a test program's suites
# into the file of its ctest entries, once each time the program is rebuilt.
function(qv_gtest_write_suites exe workdir out timeout props costs)
    # "<suite> <seconds>" per line, '#' a comment.
    set(listed)
    if(EXISTS "${costs}")
        file(STRINGS "${costs}" cost_lines REGEX "^[A-Za-z_]")
        foreach(line IN LISTS cost_lines)
            if(line MATCHES "^([^ ]+) +([0-9.]+)")
                set(seconds_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
            endif()
        endforeach()
    endif()
    execute_process(COMMAND "${exe}" --gtest_list_tests
        WORKING_DIRECTORY "${workdir}" TIMEOUT 120
        OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE rc)
    get_filename_component(name "${exe}" NAME)
    if(NOT rc STREQUAL "0")
        # A program that cannot list its tests is one failing entry, whose
        # output says why, instead of no tests at all.
        file(WRITE "${out}" "add_test([==[${name}.list]==] [==[${exe}]==] --gtest_list_tests)\n")
        return()
    endif()
    # A suite's line starts in the first column and ends in a dot (then
    # "  # TypeParam = ..." for a typed suite); its tests follow, indented.
    string(REPLACE ";" "," output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suites)
    set(suite)
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
            set(suite ${CMAKE_MATCH_1})
            list(APPEND suites ${suite})
            set(count_${suite} 0)
        elseif(suite AND line MATCHES "^  [A-Za-z_]")
            math(EXPR count_${suite} "${count_${suite}} + 1")
        endif()
    endforeach()
    set(text)
    foreach(suite IN LISTS suites)
        if(count_${suite} EQUAL 0)
            continue()
        endif()
        # ctest starts the costliest entries first, and a COST given here
        # is all it goes by (its own timings count only for entries
        # without). A slow suite's cost is its seconds under the sanitizers
        # on 2 cores (suite-costs.txt), so the few that take minutes start
        # at once instead of running on alone at the end; any other
        # suite's is its test count, which overstates a quick suite (one
        # that starts early does no harm) and puts a new large one early.
        math(EXPR limit "${timeout} * ${count_${suite}}")
        set(cost ${count_${suite}})
        if(DEFINED seconds_${suite})
            set(cost ${seconds_${suite}})
            # A suite whose few tests each play a whole game (a window, a
            # browser, a server) is bounded by its measured cost too: four
            # times its seconds on 2 sanitized cores, so a busy machine
            # slows it without failing it.
            string(REGEX REPLACE "\\..*$" "" whole "${cost}")
            math(EXPR measured "4 * ${whole}")
            if(measured GREATER limit)
                set(limit ${measured})
            endif()
        endif()
        string(APPEND text
            "add_test([==[${suite}]==] [==[${exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] TIMEOUT ${limit} COST ${cost} ${props})\n")
        if(suite MATCHES "^DISABLED_")
            string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES DISABLED TRUE)\n")
        elseif(count_${suite} EQUAL 1)
            # A lone test that skips is reported as skipped; in a larger
            # suite the others' results count, so GoogleTest's summary
            # alone tells of a skip there.
            string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
        endif()
    endforeach()
    file(WRITE "${out}" "${text}")
endfunction()
