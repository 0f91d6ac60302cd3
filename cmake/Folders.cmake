# One static library per folder, its sources found by glob so that adding a
# file needs no edit here:
#   <folder>/**/*.cpp (not tests/, fuzz/, program/) -> library qv_<folder>
#   <folder>/tests/*.cpp                     -> test program <folder>_tests (GoogleTest);
#                                               tests/posix/, tests/sdl/ hold the tests that
#                                               drive the platform directly, tests/gl/ the
#                                               ones that draw (the program links render/)
#   <folder>/fuzz/<name>.cpp                 -> fuzz entry point; <name>_corpus/ beside it
#   <folder>/program/*.cpp                   -> a program's main, which the folder's
#                                               CMakeLists.txt builds itself
# A fuzz entry point defines LLVMFuzzerTestOneInput. Test builds link it into a
# test that runs its checked-in corpus; QV_FUZZ builds (clang) also link the
# same object with libFuzzer, over library objects built with coverage.
#
#   qv_library(<folder> [GL_TESTS] [EXCLUDE <subfolders...>] USES <folders...> LINKS <outside libraries...>
#              PRIVATE_LINKS <...>)
# GL_TESTS: the folder's tests open windows with OpenGL contexts (Mesa).
# EXCLUDE: subfolders that stay out of the library, which the folder's
# CMakeLists.txt builds as modules of their own (server/window/, the one part
# of the server that links render/).
# USES names the engine folders this one may include and links; the layer
# check (cmake/check_layers.py) reads the same list. The library targets carry
# a qv_ prefix so that no library can clash with a program (server, QV).

if(QV_FUZZ)
    add_custom_target(fuzz_all)
    # Coverage instrumentation (the fuzzer's feedback) goes into the libraries
    # the entry points drive: each entry point's own folder and the folders
    # whose headers it includes. The others (the sim, the AI) link
    # uninstrumented: coverage costs a seventh of a sanitized compile and
    # slows every test of theirs, for code no entry point reaches.
    file(GLOB qv_fuzz_sources ${CMAKE_SOURCE_DIR}/*/fuzz/*.cpp)
    set(QV_FUZZ_COVERED)
    foreach(fz IN LISTS qv_fuzz_sources)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${fz})
        string(REGEX REPLACE "/.*" "" f "${rel}")
        list(APPEND QV_FUZZ_COVERED ${f})
        file(STRINGS ${fz} lines REGEX "^#include \"[a-z]+/")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" f "${line}")
            list(APPEND QV_FUZZ_COVERED ${f})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES QV_FUZZ_COVERED)
    message(STATUS "Libraries with fuzzing coverage: ${QV_FUZZ_COVERED}")
endif()

# Unity builds: a library's sources, and a test program's, compile in batches
# of QV_UNITY_BATCH files as one translation unit each, so that the headers
# they share are parsed and their inline functions compiled once per batch
# instead of once per file. cmake/unity_groups.py sorts the files into
# batches where no two files' local names clash (qv_unity_batches, called
# once all targets exist); a file that cannot join one (it defines a macro,
# or every batch holds a clash) compiles alone. Should a clash slip through,
# cmake/ccache-launch compiles that batch file by file.
option(QV_UNITY "Compile each library and test program in batches of files (unity build)" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Files per unity batch")
set_property(GLOBAL PROPERTY QV_UNITY_MANIFEST "")

# Registers a target's sources for unity batches; sources with defines or
# options of their own (a library's code compiled without its warnings, an
# optimisation level) stay out.
function(qv_unity target)
    if(NOT QV_UNITY)
        return()
    endif()
    get_target_property(srcs ${target} SOURCES)
    set(members)
    foreach(s IN LISTS srcs)
        get_source_file_property(defs ${s} COMPILE_DEFINITIONS)
        get_source_file_property(opts ${s} COMPILE_OPTIONS)
        if(NOT defs AND NOT opts)
            list(APPEND members ${s})
        endif()
    endforeach()
    list(LENGTH members count)
    if(count LESS 2)
        return()
    endif()
    # GCC takes the files a batch includes for headers, and warns of every
    # class there with a member from an anonymous namespace; in a .cpp of
    # its own such a class is what the namespace is for.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE
            "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"")
    endif()
    list(JOIN members "\t" members)
    set_property(GLOBAL APPEND_STRING PROPERTY QV_UNITY_MANIFEST
        "target\t${target}\t${CMAKE_CURRENT_SOURCE_DIR}\t${members}\n")
endfunction()

function(qv_unity_batches)
    if(NOT QV_UNITY)
        return()
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    # The folders' own headers only: a glob of the whole tree would walk .deps/
    # (V8's headers) at every build and see the headers a build generates.
    set(globs)
    foreach(folder IN LISTS QV_FOLDERS ITEMS bench)
        list(APPEND globs ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    endforeach()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${globs})
    get_property(manifest GLOBAL PROPERTY QV_UNITY_MANIFEST)
    string(PREPEND manifest "root\t${CMAKE_SOURCE_DIR}\n")
    foreach(h IN LISTS headers)
        string(APPEND manifest "header\t${h}\n")
    endforeach()
    set(dir ${CMAKE_BINARY_DIR}/unity)
    file(WRITE ${dir}/manifest.txt "${manifest}")
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py
        ${QV_UNITY_BATCH} ${dir}/manifest.txt ${dir}/batches.cmake COMMAND_ERROR_IS_FATAL ANY)
    include(${dir}/batches.cmake)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py)
endfunction()

# The sanitized builds compile the test programs' own files without
# optimisation: behind ASan and UBSan, clang's -O1 takes three times as long
# on a test batch as -O0, while the time under test is spent in the
# libraries, which keep the build's level. (Not in GCC's plain builds, where
# the test code's own share of the time is larger: -Og there made some
# suites run twice as long.) An inline function (a container's growth, a
# sort, a vector operation) is compiled into every object that uses it and
# the linker keeps the first copy it meets, which would be the test's
# unoptimised one, in the libraries' hot loops too (a sim suite ran 40%
# longer). So a test program takes its engine libraries whole, ahead of its
# own objects, and the libraries' copies come first.
set(qv_test_opt "")
if(QV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(qv_test_opt -O0)
endif()
set(QV_TEST_OPT "${qv_test_opt}" CACHE STRING "Optimisation of the test programs' own files (empty: the build's)")

# A build without the fuzzer replays the corpora through a main of its own;
# a fuzz build's targets replay them themselves.
if(QV_TESTS AND NOT QV_FUZZ)
    add_library(qv_corpus_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/CorpusMain.cpp)
endif()

# Test environment of AddressSanitizer builds. Mesa's EGL and DRI drivers
# keep allocations in their own globals until exit, but SDL unloads them when
# the last window closes: LeakSanitizer then sees memory nothing points to, in
# a module it cannot name. A test program that opens windows (qv_library's
# GL_TESTS) preloads them, so they stay loaded and can be named; the
# suppression file names Mesa's modules and nothing else.
set(QV_TEST_ENVIRONMENT)
set(QV_GL_TEST_ENVIRONMENT)
if(QV_SANITIZE MATCHES address)
    set(QV_TEST_ENVIRONMENT ENVIRONMENT
        "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-mesa.supp:print_suppressions=0")
    find_file(QV_MESA_DRI swrast_dri.so PATH_SUFFIXES dri
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
    find_file(QV_MESA_EGL libEGL_mesa.so.0 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
    if(QV_MESA_DRI AND QV_MESA_EGL)
        set(QV_GL_TEST_ENVIRONMENT ENVIRONMENT_MODIFICATION "LD_PRELOAD=set:${QV_MESA_DRI}:${QV_MESA_EGL}")
    endif()
elseif(QV_SANITIZE MATCHES thread)
    # V8's and Mesa's own workers, in libraries built without the sanitizer.
    set(QV_TEST_ENVIRONMENT ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan-uninstrumented.supp")
endif()

# The headers that at least a third of the given files include (SHARE n: an
# n-th): standard headers, and engine headers named from the root. With
# NO_PLATFORM, headers under a posix/, sdl/ or gl/ folder stay out (a window
# system's macros would reach every file of a library).
function(qv_common_headers out files)
    cmake_parse_arguments(ARG "NO_PLATFORM" "SHARE" "" ${ARGN})
    if(NOT ARG_SHARE)
        set(ARG_SHARE 3)
    endif()
    list(LENGTH files count)
    set(seen)
    foreach(t IN LISTS files)
        file(STRINGS ${t} lines REGEX "^#include [<\"]")
        list(REMOVE_DUPLICATES lines)
        list(APPEND seen ${lines})
    endforeach()
    set(headers)
    set(done)
    foreach(line IN LISTS seen)
        if(line IN_LIST done)
            continue()
        endif()
        list(APPEND done "${line}")
        string(REGEX REPLACE "^#include ([<\"][^>\"]+[>\"]).*" "\\1" name "${line}")
        string(REGEX REPLACE "[<>\"]" "" bare "${name}")
        # Standard headers have no dot; engine headers are named from the root.
        if(name MATCHES "^<" AND bare MATCHES "\\." AND NOT bare MATCHES "^gmock/")
            continue()
        endif()
        if(name MATCHES "^\"" AND NOT EXISTS ${CMAKE_SOURCE_DIR}/${bare})
            continue()
        endif()
        if(ARG_NO_PLATFORM AND bare MATCHES "(^|/)(posix|sdl|gl)/")
            continue()
        endif()
        set(n 0)
        foreach(other IN LISTS seen)
            if(other STREQUAL line)
                math(EXPR n "${n} + 1")
            endif()
        endforeach()
        math(EXPR n3 "${n} * ${ARG_SHARE}")
        if(n3 GREATER_EQUAL count)
            list(APPEND headers "${name}")
        endif()
    endforeach()
    set(${out} "${headers}" PARENT_SCOPE)
endfunction()

# Every test file parses GoogleTest and most parse the same few standard and
# engine headers: a folder's test program precompiles GoogleTest and the
# headers that at least a third of its test files include.
function(qv_test_pch target tests)
    list(LENGTH tests count)
    if(NOT QV_PCH OR count LESS 4)
        return()
    endif()
    qv_common_headers(headers "${tests}")
    list(PREPEND headers <gtest/gtest.h>)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # A clang precompiled header names this clone's headers by absolute
        # path, and a compile that uses it fails once they are gone, so its
        # cache entry could serve no other clone: every test compile of a new
        # clone (CI's) would miss. Behind the sanitizers' code generation it
        # saves about 3% of a test batch's time. Clang includes the same
        # headers in every file instead, so that a test file compiles with the
        # same headers in sight under both compilers.
        list(TRANSFORM headers PREPEND "#include ")
        list(JOIN headers "\n" text)
        file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_common.h CONTENT "${text}\n")
        target_compile_options(${target} PRIVATE "SHELL:-include ${CMAKE_CURRENT_BINARY_DIR}/${target}_common.h")
        return()
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    # So that ccache can cache what uses the precompiled header, and the header
    # itself: GCC names it in its preprocessed output.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
endfunction()

# A library's files mostly parse the same engine headers (the sim's files its
# world, unit and planet, about 100,000 lines), which GCC spends about half of
# a batch's time on: each library precompiles the headers that a third of its
# files include, and every batch starts from them. GCC only: behind clang's
# sanitizers the front end is a fifth of a batch's time, and a clang
# precompiled header could serve no other clone from the cache (see
# qv_test_pch).
function(qv_library_pch target srcs)
    list(LENGTH srcs count)
    if(NOT QV_PCH OR count LESS 4 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    qv_common_headers(headers "${srcs}" NO_PLATFORM)
    if(NOT headers)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    target_compile_options(${target} PRIVATE -fpch-preprocess)
endfunction()

# The paths of this build that test and benchmark programs read
# (cmake/TestPaths.h). A define with the clone's path keys every file that
# sees it in the cache, so that file compiles again in each new clone: the
# tree's root, and the programs the tests run (server/ and client/ add
# QV_SERVER_PROGRAM, QV_CLIENT_PROGRAM), are defines of one small file for
# the whole build, qv_test_paths (cmake/TestPaths.cpp), which every test and
# benchmark program links. A test program's data folder is named from the
# root (cmake/TestData.cpp, <folder>_test_data), the same in every clone.
if(QV_TESTS OR QV_BENCH)
    add_library(qv_test_paths OBJECT ${CMAKE_CURRENT_LIST_DIR}/TestPaths.cpp)
    target_include_directories(qv_test_paths PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(qv_test_paths PRIVATE "QV_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
endif()

function(qv_library folder)
    cmake_parse_arguments(ARG "GL_TESTS" "" "EXCLUDE;USES;LINKS;PRIVATE_LINKS" ${ARGN})
    set(target qv_${folder})
    set(uses)
    foreach(f IN LISTS ARG_USES)
        list(APPEND uses qv_${f})
    endforeach()
    set_property(GLOBAL PROPERTY QV_USES_${folder} "${ARG_USES}")
    # The static engine libraries this folder links, itself first.
    set(archives)
    foreach(f IN LISTS ARG_USES)
        get_property(more GLOBAL PROPERTY QV_ARCHIVES_${f})
        list(APPEND archives ${more})
    endforeach()

    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|program)/")
    foreach(sub IN LISTS ARG_EXCLUDE)
        list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
    endforeach()
    if(srcs)
        add_library(${target} STATIC ${srcs})
        list(PREPEND archives ${target})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${uses} ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
        qv_unity(${target})
        qv_library_pch(${target} "${srcs}")
        if(QV_FUZZ AND folder IN_LIST QV_FUZZ_COVERED)
            target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
        endif()
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${uses} ${ARG_LINKS})
    endif()
    list(REMOVE_DUPLICATES archives)
    set_property(GLOBAL PROPERTY QV_ARCHIVES_${folder} "${archives}")

    if(QV_TESTS)
        file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/posix/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/sdl/*.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/gl/*.cpp)
        # The tests that draw (tests/gl/) do it through the renderer, which
        # sits above every library but the client's: their program links it,
        # named here before render/ itself may have been read.
        set(test_links)
        set(gl_tests ${tests})
        list(FILTER gl_tests INCLUDE REGEX "/tests/gl/[^/]*$")
        if(gl_tests AND NOT folder STREQUAL "render")
            set(test_links qv_render)
        endif()
        if(tests)
            add_executable(${folder}_tests ${tests})
            # Test helpers are named from tests/, wherever the test file sits.
            target_include_directories(${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
            target_link_libraries(${folder}_tests PRIVATE ${target} ${test_links} GTest::gtest GTest::gmock
                GTest::gtest_main)
            if(QV_TEST_OPT)
                target_compile_options(${folder}_tests PRIVATE ${QV_TEST_OPT})
                get_property(archives GLOBAL PROPERTY QV_ARCHIVES_${folder})
                list(PREPEND archives ${test_links})
                list(REMOVE_DUPLICATES archives)  # a folder that uses render/ lists it already
                list(TRANSFORM archives REPLACE "(.+)" "$<TARGET_FILE:\\1>")
                list(JOIN archives " " archives)
                # Link options come before the objects on the link line.
                target_link_options(${folder}_tests PRIVATE
                    "SHELL:-Wl,--whole-archive ${archives} -Wl,--no-whole-archive")
            endif()
            file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
            add_library(${folder}_test_data OBJECT ${CMAKE_SOURCE_DIR}/cmake/TestData.cpp)
            target_include_directories(${folder}_test_data PRIVATE ${CMAKE_SOURCE_DIR})
            target_compile_definitions(${folder}_test_data PRIVATE "QV_TEST_DATA=\"/${rel}/tests/data\"")
            target_link_libraries(${folder}_tests PRIVATE qv_test_paths ${folder}_test_data)
            qv_test_pch(${folder}_tests "${tests}")
            qv_unity(${folder}_tests)
            set(env ${QV_TEST_ENVIRONMENT})
            if(ARG_GL_TESTS)
                list(APPEND env ${QV_GL_TEST_ENVIRONMENT})
            endif()
            qv_gtest_suites(${folder}_tests TIMEOUT 120 PROPERTIES LABELS ${folder} ${env})
        endif()
    endif()

    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(fz IN LISTS fuzzers)
        get_filename_component(name ${fz} NAME_WE)
        if(NOT QV_FUZZ AND NOT QV_TESTS)
            continue()
        endif()
        add_library(qv_fuzz_${name} OBJECT ${fz})
        target_link_libraries(qv_fuzz_${name} PRIVATE ${target})
        if(QV_FUZZ)
            target_compile_options(qv_fuzz_${name} PRIVATE -fsanitize=fuzzer-no-link)
            add_executable(fuzz_${name})
            target_link_libraries(fuzz_${name} PRIVATE qv_fuzz_${name} ${target})
            target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
            add_dependencies(fuzz_all fuzz_${name})
        endif()
        if(QV_TESTS)
            set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_corpus)
            if(QV_FUZZ)
                # The fuzz target replays the corpus itself: -runs=0 runs the
                # empty input and every file of the folder once (inputs up to
                # 1 MB whole), then exits, non-zero on a fault. A second
                # program of the same objects would only cost its link (tens
                # of seconds and 70-130 MB each, forty of them).
                add_test(NAME corpus.${name} COMMAND fuzz_${name} -runs=0 ${corpus})
            else()
                add_executable(corpus_${name})
                target_link_libraries(corpus_${name} PRIVATE qv_fuzz_${name} qv_corpus_main ${target})
                add_test(NAME corpus.${name} COMMAND corpus_${name} ${corpus})
            endif()
            if(QV_TEST_ENVIRONMENT)
                set_tests_properties(corpus.${name} PROPERTIES ${QV_TEST_ENVIRONMENT})
            endif()
        endif()
    endforeach()
endfunction()
